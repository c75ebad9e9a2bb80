// The error log: one entry per append, each a time-stamped header and the
// request's error text with CR LF line ends, in "Tobrin-Err.log" beside the
// module. The file is opened, appended to and closed on every call.
#include "ErrorLog.h"

#include "EventReporter.h"
#include "ModulePath.h"
#include "PathText.h"
#include "ScopedHandles.h"

#include <cstdio>

namespace {

const char LogFileName[] = "Tobrin-Err.log";
const size_t ChunkSize = 1024;

CRITICAL_SECTION ErrorLogLock;
bool firstEntryDone = false;

void WriteBytes(HANDLE file, const char* bytes, size_t count)
{
    DWORD written = 0;
    WriteFile(file, bytes, static_cast<DWORD>(count), &written, nullptr);
}

// Writes `text` through one fixed buffer, turning each line feed into CR LF
// and dropping carriage returns. A chunk is written once it holds 1023 bytes
// or more (a line feed taken at 1022 makes it 1024), and at the end.
void WriteText(HANDLE file, const char* text)
{
    char chunk[ChunkSize];
    size_t used = 0;
    for (const char* c = text; *c; ++c) {
        if (*c == '\n') {
            chunk[used++] = '\r';
            chunk[used++] = '\n';
        } else if (*c != '\r') {
            chunk[used++] = *c;
        }
        if (used >= ChunkSize - 1 || c[1] == '\0') {
            WriteBytes(file, chunk, used);
            used = 0;
        }
    }
}

void AppendToFile(HANDLE file, const char* header, size_t headerLength, const char* text)
{
    SetFilePointer(file, 0, nullptr, FILE_END);
    WriteBytes(file, header, headerLength);
    WriteText(file, text);
}

} // namespace

void ErrorLog::CreateLock()
{
    InitializeCriticalSection(&ErrorLogLock);
}

void ErrorLog::DeleteLock()
{
    DeleteCriticalSection(&ErrorLogLock);
}

size_t ErrorLog::FormatHeader(char* buffer, size_t size, const SYSTEMTIME& time,
                              const char* scriptName, int code)
{
    if (size == 0)
        return 0;
    int length;
    unsigned shownCode = static_cast<unsigned>(code);
    if (scriptName && code != -1)
        length = std::snprintf(buffer, size, "\r\n*** '%s' [%u] error message at: %4d/%02d/%02d %02d:%02d:%02d\r\n",
                               scriptName, shownCode, time.wYear, time.wMonth, time.wDay,
                               time.wHour, time.wMinute, time.wSecond);
    else if (scriptName)
        length = std::snprintf(buffer, size, "\r\n*** '%s' error message at: %4d/%02d/%02d %02d:%02d:%02d\r\n",
                               scriptName, time.wYear, time.wMonth, time.wDay,
                               time.wHour, time.wMinute, time.wSecond);
    else if (code != -1)
        length = std::snprintf(buffer, size, "\r\n*** [%u] error message at: %4d/%02d/%02d %02d:%02d:%02d\r\n",
                               shownCode, time.wYear, time.wMonth, time.wDay,
                               time.wHour, time.wMinute, time.wSecond);
    else
        length = std::snprintf(buffer, size, "\r\n*** error message at: %4d/%02d/%02d %02d:%02d:%02d\r\n",
                               time.wYear, time.wMonth, time.wDay,
                               time.wHour, time.wMinute, time.wSecond);
    if (length < 0)
        length = 0;
    return static_cast<size_t>(length) < size ? static_cast<size_t>(length) : size - 1;
}

void ErrorLog::Append(const char* text, const char* scriptName, int code)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    char header[ChunkSize];
    size_t headerLength = FormatHeader(header, sizeof header, now, scriptName, code);

    char logPath[512];
    bool havePath = PathInSameDirectory(ModulePath, LogFileName, logPath, sizeof logPath);

    bool wasFirst;
    {
        ScopedLock lock(ErrorLogLock);
        // No sharing: another process appending at the same moment fails its
        // open instead of interleaving with this entry.
        SECURITY_ATTRIBUTES security = {sizeof security, nullptr, FALSE};
        ScopedFile file(havePath ? CreateFileA(logPath, GENERIC_WRITE, 0, &security, OPEN_ALWAYS,
                                               FILE_ATTRIBUTE_NORMAL, nullptr)
                                 : INVALID_HANDLE_VALUE);
        if (file.IsOpen())
            AppendToFile(file.Get(), header, headerLength, text ? text : "");
        else
            EventReporter::ReportLogFileOpenFailed();
        wasFirst = !firstEntryDone;
        firstEntryDone = true;
    }
    if (wasFirst)
        EventReporter::ReportErrorsLogged(logPath);
}
