// Starting a CGI child. Its pipe ends are made inheritable only for the
// moment of CreateProcess, under a lock, so that no other child started at
// the same time holds a copy (a copy would keep the pipe open and the
// reader waiting). The child runs in a job of its own: at its time limit,
// or when the request is done with it, the job ends the child and anything
// it started, so that nothing of a request outlives it.
#include "CgiProcess.h"

#include "Log.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace {

std::mutex spawnLock;

struct PipePair {
    HANDLE read = nullptr, write = nullptr;
    bool Create()
    {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
        return CreatePipe(&read, &write, &sa, 0);
    }
};

void CloseIf(HANDLE& h)
{
    if (h)
        CloseHandle(h);
    h = nullptr;
}

// Relays the child's standard error to the server's log, a line at a time,
// each ending with `context` (its request).
void RelayLines(HANDLE pipe, const std::string& label, const std::string& context)
{
    std::string pending;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        pending.append(buffer, got);
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            LogWarn("cgi %s: %s%s", label.c_str(), line.c_str(), context.c_str());
            pending.erase(0, end + 1);
        }
        if (pending.size() > 4096) {
            LogWarn("cgi %s: %s%s", label.c_str(), pending.c_str(), context.c_str());
            pending.clear();
        }
    }
    if (!pending.empty())
        LogWarn("cgi %s: %s%s", label.c_str(), pending.c_str(), context.c_str());
}

// The error relay's thread. Short of memory, the rest of the child's errors
// are read and dropped (a child must never wait on a full pipe), with a line
// that says so.
void RelayErrors(HANDLE pipe, std::string label, std::string context)
{
    try {
        RelayLines(pipe, label, context);
    } catch (const std::bad_alloc&) {
        LogError("cgi %s: out of memory; its further error output is dropped%s", label.c_str(), context.c_str());
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        }
    }
    CloseHandle(pipe);
}

// Writes the request body to the child; stops when the child no longer reads.
void Feed(HANDLE pipe, std::string input)
{
    size_t done = 0;
    while (done < input.size()) {
        DWORD wrote = 0;
        DWORD piece = static_cast<DWORD>(std::min<size_t>(input.size() - done, 1 << 20));
        if (!WriteFile(pipe, input.data() + done, piece, &wrote, nullptr) || wrote == 0)
            break;
        done += wrote;
    }
    CloseHandle(pipe);
}

std::string Quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

} // namespace

bool CgiProcess::Start(const std::string& program, const std::string& script, const std::string& folder,
                       const std::string& environment, HANDLE inputFile, std::string input, int limitSeconds,
                       DWORD& error)
{
    label = script;
    PipePair in, out, err;
    if ((!inputFile && !in.Create()) || !out.Create() || !err.Create()) {
        error = GetLastError();
        for (HANDLE h : {in.read, in.write, out.read, out.write, err.read, err.write})
            CloseIf(h);
        return false;
    }
    job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job)
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = inputFile ? inputFile : in.read;
    startup.hStdOutput = out.write;
    startup.hStdError = err.write;
    PROCESS_INFORMATION info{};
    std::string commandLine = Quoted(program) + " " + Quoted(script);
    BOOL started;
    {
        std::lock_guard<std::mutex> hold(spawnLock);
        for (HANDLE h : {startup.hStdInput, out.write, err.write})
            SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        started = CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW | CREATE_SUSPENDED, const_cast<char*>(environment.c_str()),
                                 folder.c_str(), &startup, &info);
        error = started ? 0 : GetLastError();
        if (inputFile)
            SetHandleInformation(inputFile, HANDLE_FLAG_INHERIT, 0);
        for (HANDLE h : {in.read, out.write, err.write})
            CloseIf(h);
    }
    if (!started) {
        for (HANDLE h : {in.write, out.read, err.read})
            CloseIf(h);
        return false;
    }
    if (job)
        AssignProcessToJobObject(job, info.hProcess);
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);
    process = info.hProcess;
    output = out.read;
    finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (in.write)
        feeder = std::thread(Feed, in.write, std::move(input));
    errors = std::thread(RelayErrors, err.read, label, logContext);
    watchdog = std::thread(&CgiProcess::Watch, this, limitSeconds);
    return true;
}

void CgiProcess::Watch(int limitSeconds)
{
    HANDLE waits[] = {finished};
    if (WaitForMultipleObjects(1, waits, FALSE, static_cast<DWORD>(limitSeconds) * 1000) == WAIT_TIMEOUT) {
        timedOut = true;
        EndAll();
    }
}

void CgiProcess::EndAll()
{
    if (job)
        TerminateJobObject(job, 1);
    else
        TerminateProcess(process, 1);
}

size_t CgiProcess::Read(char* buffer, size_t size)
{
    DWORD got = 0;
    if (!ReadFile(output, buffer, static_cast<DWORD>(size), &got, nullptr))
        return 0;
    return got;
}

DWORD CgiProcess::Finish()
{
    DWORD code = 1;
    if (!process)
        return code;
    WaitForSingleObject(process, INFINITE); // bounded: the watchdog ends it at its limit
    GetExitCodeProcess(process, &code);
    return code;
}

CgiProcess::~CgiProcess()
{
    if (!process)
        return;
    // Whatever the child left running ends with the request.
    EndAll();
    SetEvent(finished);
    for (std::thread* t : {&watchdog, &feeder, &errors})
        if (t->joinable())
            t->join();
    CloseIf(output);
    CloseIf(process);
    CloseIf(finished);
    CloseIf(job);
}
