// The supervisor's loop: start the serving processes, wait for any of them
// to end or for the stop request, restart the ones that died, stop the rest
// when one stops cleanly or the server is asked to stop.
#include "Supervisor.h"

#include "Listener.h"
#include "Log.h"
#include "ServingProcess.h"
#include "Shutdown.h"

#include <string>
#include <thread>
#include <vector>

namespace {

// A serving process that dies sooner than this after its start counts as
// dying repeatedly: its next start is delayed.
const ULONGLONG shortLifeMs = 30000;
const unsigned long longestDelayMs = 30000;

struct NamedException {
    DWORD code;
    const char* name;
};

const NamedException exceptionNames[] = {
    {0xC0000005, "access violation"}, {0xC00000FD, "stack overflow"},      {0xC0000409, "stack buffer overrun"},
    {0xC0000374, "heap corruption"},  {0xC000001D, "illegal instruction"}, {0xC0000094, "integer division by zero"},
    {0xC0000017, "out of memory"},    {0x80000003, "breakpoint"},          {0xC0000417, "invalid parameter"},
    {0xC000013A, "ended by Ctrl-C"},
};

// "exception 0xC0000005 (access violation)" or "exit code 3".
std::string DescribeExit(DWORD code)
{
    // Codes from 0xC0000000 up are NTSTATUS errors, the form an unhandled exception leaves as exit
    // code; breakpoint lies below that range and is tested by itself. A code missing from the
    // table is printed as a bare number.
    char text[96];
    if (code >= 0xC0000000 || code == 0x80000003) {
        const char* name = nullptr;
        for (const NamedException& e : exceptionNames)
            if (e.code == code)
                name = e.name;
        snprintf(text, sizeof text, name ? "exception 0x%08lX (%s)" : "exception 0x%08lX", code, name);
    } else {
        snprintf(text, sizeof text, "exit code %lu", code);
    }
    return text;
}

// (GetCurrentProcess() is the same number as INVALID_HANDLE_VALUE: a
// process handle is asked for with `access`.)
HANDLE InheritableCopy(HANDLE h, DWORD access = 0)
{
    HANDLE copy = nullptr;
    // With `access` 0 the copy keeps the rights of the original. Null comes back for a missing
    // handle or a failed copy, which Prepare accepts for the standard streams but not for the
    // handles the link needs.
    DWORD options = access ? 0 : DUPLICATE_SAME_ACCESS;
    if (!h || (h == INVALID_HANDLE_VALUE && !access) ||
        !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, access, TRUE, options))
        return nullptr;
    return copy;
}

std::wstring ProgramPath()
{
    wchar_t buffer[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    // A return value of MAX_PATH means the path was cut short, so it gives an empty string rather
    // than a wrong program name.
    return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

// One serving process's place, kept across restarts. It is running (`process` set), waiting for
// `startAt`, or done; Run leaves its loop when no slot is running or waiting. The two events
// belong to the slot and are reused by each process started in it.
struct Slot {
    int index = 0;
    HANDLE process = nullptr; // while it runs
    DWORD pid = 0;
    HANDLE ready = nullptr, stopping = nullptr;
    ULONGLONG started = 0;
    int shortLives = 0;    // deaths in a row, each soon after its start
    ULONGLONG startAt = 0; // when it waits for its restart
    bool waiting = false;  // waits for its restart
    bool done = false;     // ended for good
};

// Owns the listening socket, the lent handles and the slots. Its members are used by the thread in
// Run alone; the helper thread started there gets just a copy of one event handle, so no lock is
// needed.
class Supervisor {
public:
    explicit Supervisor(const ServerOptions& o)
        : options(o)
    {
    }
    ~Supervisor();
    int Run();

private:
    bool Prepare(std::string& error);
    bool Start(Slot& slot, std::string& error);
    void Reap(Slot& slot);
    void StopAll(const char* why);
    bool Signalled(HANDLE h) const { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

    // A reference: the options must outlive the supervisor.
    const ServerOptions& options;
    SOCKET listener = INVALID_SOCKET;
    HANDLE lentListener = nullptr, self = nullptr, stop = nullptr, answered = nullptr;
    HANDLE stdIn = nullptr, stdOut = nullptr, stdErr = nullptr;
    HANDLE shutdownEvent = nullptr; // set when this process is asked to stop
    std::wstring program, commandLine;
    std::vector<Slot> slots;
    bool stopping = false;
    int exitCode = 0;
};

Supervisor::~Supervisor()
{
    // Also runs after a Prepare that failed halfway, hence the null tests. Closing a process
    // handle does not end the process.
    for (Slot& s : slots)
        for (HANDLE h : {s.process, s.ready, s.stopping})
            if (h)
                CloseHandle(h);
    for (HANDLE h : {lentListener, self, stop, answered, stdIn, stdOut, stdErr})
        if (h)
            CloseHandle(h);
    if (listener != INVALID_SOCKET)
        closesocket(listener);
}

bool Supervisor::Prepare(std::string& error)
{
    listener = OpenListener(options.bind, options.port, error);
    if (listener == INVALID_SOCKET)
        return false;
    // The handles every serving process gets: inheritable copies, given to
    // the serving processes alone (this process starts no other).
    lentListener = InheritableCopy(reinterpret_cast<HANDLE>(listener));
    self = InheritableCopy(GetCurrentProcess(), SYNCHRONIZE);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // Manual reset, so one SetEvent reaches every serving process and stays visible to one that
    // begins waiting later.
    stop = CreateEventW(&inherit, TRUE, FALSE, nullptr);
    // Backed by the paging file and zero-filled by Windows, so the count starts at 0. This process
    // holds the mapping open, so the count survives the restart of a serving process.
    answered = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0, 4096, nullptr);
    shutdownEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!lentListener || !self || !stop || !answered || !shutdownEvent) {
        char text[256];
        error = std::string("cannot prepare the serving processes' handles: ") +
                ErrorText(GetLastError(), text, sizeof text);
        return false;
    }
    stdIn = InheritableCopy(GetStdHandle(STD_INPUT_HANDLE));
    stdOut = InheritableCopy(GetStdHandle(STD_OUTPUT_HANDLE));
    stdErr = InheritableCopy(GetStdHandle(STD_ERROR_HANDLE));
    program = ProgramPath();
    commandLine = GetCommandLineW();
    // Indexes start at 1 because ParseServingHandles refuses anything lower.
    for (int i = 1; i <= options.processes; ++i) {
        Slot slot;
        slot.index = i;
        slot.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        slot.stopping = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        slots.push_back(slot);
    }
    return true;
}

bool Supervisor::Start(Slot& slot, std::string& error)
{
    // Both events are manual-reset and may still be set by the slot's previous process; Reap would
    // then take a crash of the new one for a clean stop.
    ResetEvent(slot.ready);
    ResetEvent(slot.stopping);
    ServingHandles lent;
    lent.index = slot.index;
    lent.listener = lentListener;
    lent.supervisor = self;
    lent.stop = stop;
    lent.ready = slot.ready;
    lent.stopping = slot.stopping;
    lent.answered = answered;
    std::string handles = FormatServingHandles(lent);
    // The serving process gets this process's own command line plus the handle list. Copying char
    // by char into a wide string is enough, as the list holds just digits and colons.
    std::wstring line = commandLine + L" --serving-process " + std::wstring(handles.begin(), handles.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = stdIn;
    startup.hStdOutput = stdOut;
    startup.hStdError = stdErr;
    PROCESS_INFORMATION created{};
    // This process's own signals are inheritable only while this one starts.
    SetHandleInformation(slot.ready, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(slot.stopping, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    // CreateProcessW may write into the command line, so it gets the local, writable `line`.
    // Inheritance has to be on for the lent handle numbers to mean the same objects in the new
    // process.
    BOOL ok =
        CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &created);
    // Read at once, before the SetHandleInformation calls below can replace the error.
    DWORD failure = GetLastError();
    SetHandleInformation(slot.ready, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(slot.stopping, HANDLE_FLAG_INHERIT, 0);
    if (!ok) {
        char text[256];
        error =
            "cannot start serving process " + std::to_string(slot.index) + ": " + ErrorText(failure, text, sizeof text);
        return false;
    }
    CloseHandle(created.hThread);
    slot.process = created.hProcess;
    slot.pid = created.dwProcessId;
    slot.started = GetTickCount64();
    // Cleared on success alone: after a failed restart the slot goes on waiting, and Run gives it
    // a new time.
    slot.waiting = false;
    LogInfo("serving process %d started (pid %lu)", slot.index, slot.pid);
    return true;
}

// Runs once; later calls return at the first test. It does not wait for the processes to end: Run
// goes on collecting them through Reap. A null `why` leaves out the log line.
void Supervisor::StopAll(const char* why)
{
    if (stopping)
        return;
    stopping = true;
    if (why)
        LogInfo("stopping the serving processes (%s)", why);
    SetEvent(stop);
    // A slot waiting for its restart has no process to collect, so it is finished here; otherwise
    // Run would start it again during the stop.
    for (Slot& s : slots)
        if (s.waiting) {
            s.waiting = false;
            s.done = true;
        }
}

// Called once for an ended process. It decides between three outcomes: a clean or requested stop,
// a refusal to start, and an unexpected death that schedules a restart.
void Supervisor::Reap(Slot& slot)
{
    DWORD code = 0;
    GetExitCodeProcess(slot.process, &code);
    ULONGLONG lived = GetTickCount64() - slot.started;
    CloseHandle(slot.process);
    slot.process = nullptr;
    bool announced = Signalled(slot.stopping), wasReady = Signalled(slot.ready);
    std::string how = DescribeExit(code);
    if (announced || stopping) {
        slot.done = true;
        if (code == 0)
            LogInfo("serving process %d (pid %lu) stopped", slot.index, slot.pid);
        else
            LogWarn("serving process %d (pid %lu) stopped with %s", slot.index, slot.pid, how.c_str());
        // A process that stopped of its own accord, for instance on reaching --max-requests, takes
        // the whole server down with it.
        if (!stopping)
            StopAll("one of them stopped");
        return;
    }
    if (!wasReady && (code == 1 || code == 2)) {
        // Refused to start (its log lines say why): so would the next one.
        slot.done = true;
        LogError("serving process %d (pid %lu) could not start (%s)", slot.index, slot.pid, how.c_str());
        // The first refusal sets the supervisor's exit code; those of processes that end later do
        // not replace it.
        if (exitCode == 0)
            exitCode = static_cast<int>(code);
        StopAll(nullptr);
        return;
    }
    // A long life starts the row again at 1, not 0, as this death counts too. Three deaths 5 s
    // after their starts give 1, 2, 3 and delays of 0, 500 and 1000 ms; a fourth after a minute
    // goes back to 1 and restarts without delay.
    slot.shortLives = lived < shortLifeMs ? slot.shortLives + 1 : 1;
    unsigned long delay = RestartDelayMs(slot.shortLives);
    if (code == 0)
        how += " without stopping cleanly";
    if (delay == 0) {
        LogError("serving process %d (pid %lu) ended unexpectedly after %.1f s: %s; restarting it", slot.index,
                 slot.pid, lived / 1000.0, how.c_str());
    } else {
        LogError("serving process %d (pid %lu) ended unexpectedly after %.1f s: %s; restarting it in %.1f s "
                 "(it ended %d times in a row within %llu s of its start)",
                 slot.index, slot.pid, lived / 1000.0, how.c_str(), delay / 1000.0, slot.shortLives,
                 shortLifeMs / 1000);
    }
    slot.waiting = true;
    slot.startAt = GetTickCount64() + delay;
}

int Supervisor::Run()
{
    std::string error;
    if (!Prepare(error)) {
        LogError("%s", error.c_str());
        return 1;
    }
    InstallShutdownHandler();
    LogInfo("supervising %d serving process%s", options.processes, options.processes == 1 ? "" : "es");
    // A failed first start ends the server instead of being retried. The loop below still runs, to
    // collect the processes already started.
    for (Slot& s : slots)
        if (!Start(s, error)) {
            LogError("%s", error.c_str());
            StopAll(nullptr);
            exitCode = 1;
            break;
        }
    HANDLE shutdown = shutdownEvent;
    // Turns the condition variable of WaitForShutdown into an event that the loop can wait on
    // together with the process handles. Detached, because without a request to stop that wait
    // does not return.
    std::thread([shutdown] {
        WaitForShutdown();
        SetEvent(shutdown);
    }).detach();

    for (;;) {
        std::vector<HANDLE> waits;
        std::vector<Slot*> waitSlots;
        // The event is manual-reset and stays set, so keeping it in the list while stopping would
        // make each wait return at once and the loop spin.
        if (!stopping)
            waits.push_back(shutdownEvent);
        ULONGLONG now = GetTickCount64(), due = 0;
        for (Slot& s : slots) {
            if (s.process) {
                waits.push_back(s.process);
                waitSlots.push_back(&s);
            } else if (s.waiting && (due == 0 || s.startAt < due)) {
                due = s.startAt;
            }
        }
        if (waitSlots.empty() && due == 0)
            break;
        // Sleeps until the earliest restart: due 10500 at now 10000 gives 500 ms, a time already
        // past gives 0, and with no restart pending the wait has no limit.
        DWORD timeout = due == 0 ? INFINITE : due > now ? static_cast<DWORD>(due - now) : 0;
        DWORD which = WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, timeout);
        if (which == WAIT_TIMEOUT) {
            now = GetTickCount64();
            for (Slot& s : slots)
                if (s.waiting && s.startAt <= now && !Start(s, error)) {
                    LogError("%s", error.c_str());
                    s.shortLives++;
                    // A failed start counts as another short life. Taking at least 2 keeps the
                    // delay at 500 ms or more, so a start that keeps failing cannot fill the loop
                    // and the log.
                    s.startAt = now + RestartDelayMs(s.shortLives < 2 ? 2 : s.shortLives);
                }
            continue;
        }
        if (which >= WAIT_OBJECT_0 + waits.size()) {
            char text[256];
            LogError("waiting for the serving processes failed: %s", ErrorText(GetLastError(), text, sizeof text));
            // The pause keeps a wait that fails again and again from becoming a busy loop.
            Sleep(100);
            continue;
        }
        // A wait reports one handle, the lowest in the list, so a request to stop is seen before a
        // process's end. Other ended processes stay signalled and are taken in later rounds.
        HANDLE signalled = waits[which - WAIT_OBJECT_0];
        if (signalled == shutdownEvent) {
            StopAll(nullptr);
            continue;
        }
        for (Slot* s : waitSlots)
            if (s->process == signalled)
                Reap(*s);
    }
    closesocket(listener);
    // Keeps the destructor from closing the same socket again.
    listener = INVALID_SOCKET;
    LogInfo("stopped");
    return exitCode;
}

} // namespace

unsigned long RestartDelayMs(int deaths)
{
    if (deaths <= 1)
        return 0;
    unsigned long delay = 250;
    // Doubles from 250 ms for each death after the first: 2 deaths give 500, 3 give 1000, 7 give
    // 16000, and 8 reach 32000, cut to 30000 below. The loop stops at the limit, so a large count
    // cannot overflow.
    for (int i = 1; i < deaths && delay < longestDelayMs; ++i)
        delay *= 2;
    return delay < longestDelayMs ? delay : longestDelayMs;
}

int RunSupervisor(const ServerOptions& options)
{
    Supervisor supervisor(options);
    return supervisor.Run();
}
