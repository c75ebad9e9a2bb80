// The error log: one entry per append, each a time-stamped header and the
// request's error text with CR LF line ends, in "Tobrin-Err.log" beside the
// module. The file is opened, appended to and closed on every call.
//
// Several server processes may load the module from one folder and share
// the log: it is opened for appending only, with reading and writing shared,
// and each entry is formatted first and written in one write at the end of
// the file. A mutex named after the log's path orders the appends of all
// processes (Wine turns an append into a write at the end it saw, so two
// processes appending at once would write over each other). An open that
// fails because another program holds the file without sharing is tried
// again a few times.
#include "ErrorLog.h"

#include "EventReporter.h"
#include "ModulePath.h"
#include "PathText.h"
#include "ScopedHandles.h"

#include <cctype>
#include <cstdio>
#include <new>
#include <string>

namespace {

const char LogFileName[] = "Tobrin-Err.log";
const size_t HeaderSize = 1024;
// Waits before the further tries of an open that another program's hold on
// the file made fail, in milliseconds.
const DWORD OpenRetryWaits[] = {2, 10, 50, 150};

// How long an append waits for another process's append to end before it
// appends all the same.
const DWORD ProcessLockWaitMs = 5000;

CRITICAL_SECTION ErrorLogLock;
bool firstEntryDone = false;
HANDLE processLock = nullptr; // the mutex of appends, under ErrorLogLock

// The name of the mutex of appends to the log at `logPath`: the same for
// every process that names the file alike, in any letter case. (A path may
// be longer than a name may be: the name holds two hashes of it.)
void ProcessLockName(const char* logPath, char* name, size_t size)
{
    unsigned first = 2166136261u, second = 5381u;
    for (const char* c = logPath; *c; ++c) {
        unsigned char c8 = static_cast<unsigned char>(*c);
        unsigned char folded = static_cast<unsigned char>(c8 == '/' ? '\\' : std::toupper(c8));
        first = (first ^ folded) * 16777619u;
        second = second * 33u + folded;
    }
    std::snprintf(name, size, "Local\\Tobrin-Err.log-%08x%08x", first, second);
}

// Holds the mutex of appends for a scope (or nothing when it cannot be made).
class ProcessLock {
public:
    explicit ProcessLock(const char* logPath)
    {
        if (!processLock) {
            char name[64];
            ProcessLockName(logPath, name, sizeof name);
            processLock = CreateMutexA(nullptr, FALSE, name);
        }
        // An append of a process that ended while it held the mutex
        // (WAIT_ABANDONED) leaves the file as whole as its write made it.
        DWORD waited = processLock ? WaitForSingleObject(processLock, ProcessLockWaitMs) : WAIT_FAILED;
        held = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
    ~ProcessLock()
    {
        if (held)
            ReleaseMutex(processLock);
    }
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

private:
    bool held = false;
};

// The entry as it is written: the header, then `text` with each line feed
// turned into CR LF and carriage returns dropped.
void FormatEntry(std::string& entry, const char* header, size_t headerLength, const char* text)
{
    size_t feeds = 0, length = 0;
    for (const char* c = text; *c; ++c, ++length)
        feeds += *c == '\n';
    entry.reserve(headerLength + length + feeds);
    entry.append(header, headerLength);
    for (const char* c = text; *c; ++c) {
        if (*c == '\n')
            entry += "\r\n";
        else if (*c != '\r')
            entry += *c;
    }
}

bool IsSharingFailure(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// Opens the log for appending (every write goes to its end, whoever else
// appends), sharing it with readers and other appenders.
HANDLE OpenForAppending(const char* logPath)
{
    SECURITY_ATTRIBUTES security = {sizeof security, nullptr, FALSE};
    for (size_t attempt = 0;; ++attempt) {
        HANDLE file = CreateFileA(logPath, FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &security, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return file;
        if (attempt == sizeof OpenRetryWaits / sizeof OpenRetryWaits[0] || !IsSharingFailure(GetLastError()))
            return INVALID_HANDLE_VALUE;
        Sleep(OpenRetryWaits[attempt]);
    }
}

bool WriteWhole(HANDLE file, const char* bytes, size_t count)
{
    DWORD written = 0;
    return WriteFile(file, bytes, static_cast<DWORD>(count), &written, nullptr) && written == count;
}

// With no memory to format the entry whole: the header, then the text
// through a small buffer.
void WriteInPieces(HANDLE file, const char* header, size_t headerLength, const char* text)
{
    WriteWhole(file, header, headerLength);
    char piece[4096];
    size_t used = 0;
    for (const char* c = text; *c; ++c) {
        if (*c == '\n') {
            piece[used++] = '\r';
            piece[used++] = '\n';
        } else if (*c != '\r') {
            piece[used++] = *c;
        }
        if (used >= sizeof piece - 1 || c[1] == '\0') {
            WriteWhole(file, piece, used);
            used = 0;
        }
    }
}

} // namespace

void ErrorLog::CreateLock()
{
    InitializeCriticalSection(&ErrorLogLock);
}

void ErrorLog::DeleteLock()
{
    if (processLock)
        CloseHandle(processLock);
    processLock = nullptr;
    DeleteCriticalSection(&ErrorLogLock);
}

size_t ErrorLog::FormatHeader(char* buffer, size_t size, const SYSTEMTIME& time, const char* scriptName, int code)
{
    if (size == 0)
        return 0;
    int length;
    unsigned shownCode = static_cast<unsigned>(code);
    if (scriptName && code != -1)
        length = std::snprintf(buffer, size, "\r\n*** '%s' [%u] error message at: %4d/%02d/%02d %02d:%02d:%02d\r\n",
                               scriptName, shownCode, time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute,
                               time.wSecond);
    else if (scriptName)
        length = std::snprintf(buffer, size, "\r\n*** '%s' error message at: %4d/%02d/%02d %02d:%02d:%02d\r\n",
                               scriptName, time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond);
    else if (code != -1)
        length = std::snprintf(buffer, size, "\r\n*** [%u] error message at: %4d/%02d/%02d %02d:%02d:%02d\r\n",
                               shownCode, time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond);
    else
        length = std::snprintf(buffer, size, "\r\n*** error message at: %4d/%02d/%02d %02d:%02d:%02d\r\n", time.wYear,
                               time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond);
    if (length < 0)
        length = 0;
    return static_cast<size_t>(length) < size ? static_cast<size_t>(length) : size - 1;
}

void ErrorLog::Append(const char* text, const char* scriptName, int code)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    char header[HeaderSize];
    size_t headerLength = FormatHeader(header, sizeof header, now, scriptName, code);

    char logPath[512] = "";
    bool havePath = PathInSameDirectory(ModulePath, LogFileName, logPath, sizeof logPath);

    bool wasFirst;
    {
        ScopedLock lock(ErrorLogLock);
        ProcessLock appending(havePath ? logPath : LogFileName);
        ScopedFile file(havePath ? OpenForAppending(logPath) : INVALID_HANDLE_VALUE);
        if (file.IsOpen()) {
            // Where another process's append ended (see above).
            SetFilePointer(file.Get(), 0, nullptr, FILE_END);
            try {
                std::string entry;
                FormatEntry(entry, header, headerLength, text ? text : "");
                WriteWhole(file.Get(), entry.data(), entry.size());
            } catch (const std::bad_alloc&) {
                WriteInPieces(file.Get(), header, headerLength, text ? text : "");
            }
        } else {
            EventReporter::ReportLogFileOpenFailed();
        }
        wasFirst = !firstEntryDone;
        firstEntryDone = true;
    }
    if (wasFirst)
        EventReporter::ReportErrorsLogged(logPath);
}
