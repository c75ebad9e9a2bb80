// The moment between a child process's creation and its joining the
// request's job, widened for a test: a child that is running then (not
// suspended) runs until it has started a program of its own, as a busy
// machine may let it, before it joins; a suspended child cannot run, and
// joins at once. The test's program (starts_program.c) says it has started
// its program by the event named after its process id.
#include <windows.h>

#include <tlhelp32.h>

#include <cwchar>

namespace {

const DWORD LongestWaitMs = 60000;

// Whether a thread of process `pid` runs: its suspend count, read by
// suspending and resuming it, is 0.
bool Running(DWORD pid)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    bool running = false;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more && !running; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != pid)
            continue;
        HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID);
        if (!thread)
            continue;
        DWORD count = SuspendThread(thread);
        if (count != static_cast<DWORD>(-1)) {
            ResumeThread(thread);
            running = count == 0;
        }
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return running;
}

} // namespace

void LetChildRunFirst(HANDLE child)
{
    DWORD pid = GetProcessId(child);
    if (!pid || !Running(pid))
        return;
    wchar_t name[64];
    std::swprintf(name, sizeof name / sizeof *name, L"Local\\tobrin-test-started-%lu", pid);
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, name);
    if (!started)
        return;
    // Also when the child ends without starting anything.
    HANDLE waits[] = {started, child};
    WaitForMultipleObjects(2, waits, FALSE, LongestWaitMs);
    CloseHandle(started);
}
