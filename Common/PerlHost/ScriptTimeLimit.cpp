// A script's time limit. The watchdog (ScriptWatchdog.cpp) fires it when the
// limit runs out and then again every quarter second until the host disarms
// it. Each firing marks the host timed out, makes the
// interpreter's signal handler the host's and raises a signal in Perl's own
// pending-signal records (as a signal from outside does), wakes a wait of
// the host's and ends the script's children (so a read from a command's
// pipe, or a wait for a command, comes back). At its next signal check
// (loops, calls and the returns of blocking operations make one) the
// interpreter despatches the signal to the host's handler, which stops the
// script as an exit does: Perl unwinds its stacks, an eval does not catch
// it, and each END block is left at its first check. In global destruction
// an object's DESTROY is ended by an error instead (an exit there would skip
// the rest of the destruction). Before the limit runs out nothing of Perl's
// signal handling is changed.
//
// Sleeps (also `sleep` without a time) go in one-second steps of Perl's own
// sleep, so a stop comes within a second; a command run by system is started
// without waiting and waited for by the host, so the wait ends at once with
// the script. Waits in Perl's own code are broken on the script's thread:
// its synchronous I/O is cancelled (accept, a socket's read, select on a
// socket come back with an error) and a user APC wakes its alertable waits
// (this Perl's Win32::Sleep and select without descriptors). A blocked
// flock, which the platform cannot break, is taken in tries by the host.
#include "ExtHost.h"

#include "ExtHostTables.h"
#include "PerlEntryPoints.h"
#include "ScriptWatchdog.h"

#include <process.h>

#include <cstring>

namespace {

const unsigned LongestLimitSeconds = 0xFFFFFFFFu / 1000u;

// The signal number the stop is despatched under: one this Perl never
// raises itself (it has no name here).
const int TimeLimitSignal = 5;

const char OutOfTimeMessage[] = "script stopped: it ran out of time";

} // namespace

// Perl keeps its pending-signal records only once a script has named %SIG;
// without them a raised signal has nowhere to go, so the host makes them
// (from the interpreter's own memory, which Perl frees at destruction).
void ExtHost::ArmTimeLimit()
{
    if (!timeLimit.Limited() || timeLimit.Armed() || !interpreter)
        return;
    if (!interpreter->Ipsig_pend) {
        size_t size = SIG_SIZE * sizeof(int);
        int* records = static_cast<int*>(PerlEntryPoints.Perl_safesysmalloc(size));
        if (!records)
            return;
        std::memset(records, 0, size);
        interpreter->Ipsig_pend = records;
    }
    unsigned seconds = timeLimit.Seconds() < LongestLimitSeconds ? timeLimit.Seconds() : LongestLimitSeconds;
    ScriptWatchdog::Arm(*this, seconds);
}

// Waits for a firing in progress: none comes after this.
void ExtHost::DisarmTimeLimit()
{
    if (timeLimit.Armed())
        ScriptWatchdog::Disarm(*this);
}

// On the watchdog's thread, while the interpreter exists. The writes are
// those a signal from outside makes; Perl reads them at its checks. (Perl's
// destruction clears its records' pointer before it frees them, as it does
// for such signals.)
void ExtHost::TimeLimitReached()
{
    PerlInterpreter* perl = interpreter;
    timeLimit.MarkRanOut();
    *static_cast<Sighandler_t volatile*>(&perl->Isighandlerp) = TimeLimitSignalHandler;
    if (int* records = *static_cast<int* volatile*>(&perl->Ipsig_pend))
        static_cast<volatile int*>(records)[TimeLimitSignal] = 1;
    *static_cast<volatile int*>(&perl->Isig_pending) = 1;
    scriptChildren.EndAll();
    // The signal is raised first: a wait that comes back finds it at the
    // next check.
    timeLimit.BreakScriptThreadWaits();
}

ExtHost::ScriptThreadScope::ScriptThreadScope(ExtHost& host)
    : limit(host.timeLimit),
      saved(limit.EnterScriptThread())
{
}

ExtHost::ScriptThreadScope::~ScriptThreadScope()
{
    limit.LeaveScriptThread(saved);
}

// Despatched by Perl on the script's own thread, with its interpreter
// current. Once the time has run out every signal stops the script.
void ExtHost::TimeLimitSignalHandler(int)
{
    auto* perl = static_cast<PerlInterpreter*>(PerlEntryPoints.Perl_get_context());
    HostOfTable(perl->IProc)->StopForTimeLimit();
}

void ExtHost::StopForTimeLimit()
{
    if (interpreter->Iphase == PERL_PHASE_DESTRUCT)
        PerlEntryPoints.Perl_croak_nocontext("%s", OutOfTimeMessage);
    Exit(0);
    __builtin_unreachable(); // Exit never comes back
}

// Every child joins the request's job, whose processes the limit (or the
// module's shut-down) ends with the script; with a limit the host also
// keeps a handle of its own, which keeps the process id from being reused
// while the request lasts. A child started after the limit ran out (by an
// END block, say) is ended at once.
void ExtHost::AdoptChild(HANDLE child)
{
    scriptChildren.JoinJob(child);
    if (!timeLimit.Limited()) {
        ::CloseHandle(child);
        return;
    }
    scriptChildren.KeepUnlessStopped(child, [this] { return timeLimit.RanOut(); });
}

// On the script's thread, inside Perl's spawn, with the child made but not
// yet running; Perl resumes it afterwards.
void ExtHost::ChildStarting(PerlInterpreter* perl, HANDLE process)
{
    HANDLE child = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), process, ::GetCurrentProcess(), &child,
                           PROCESS_TERMINATE | PROCESS_SET_QUOTA | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                           FALSE, 0))
        return;
    HostOfTable(perl->IProc)->AdoptChild(child);
}

void ExtHost::RecordChild(int pid)
{
    if (pid <= 0 || PerlProcessEntryPoints.win32_set_child_hook)
        return;
    HANDLE child =
        ::OpenProcess(PROCESS_TERMINATE | PROCESS_SET_QUOTA | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                      static_cast<DWORD>(pid));
    if (child)
        AdoptChild(child);
}

int ExtHost::ProcSleep(unsigned int seconds)
{
    if (!timeLimit.Limited())
        return defaultProc->pSleep(defaultProc, seconds);
    for (unsigned slept = 0; slept < seconds; ++slept) {
        if (timeLimit.RanOut())
            StopForTimeLimit();
        defaultProc->pSleep(defaultProc, 1);
    }
    if (timeLimit.RanOut())
        StopForTimeLimit();
    return static_cast<int>(seconds);
}

// `sleep` without a time: until the script is stopped.
int ExtHost::PauseProc()
{
    if (!timeLimit.Limited())
        return defaultProc->pPauseProc(defaultProc);
    for (;;)
        ProcSleep(1);
}

// A blocking lock is tried without blocking until it is taken, the script
// waiting alertably between tries (from 1 ms, doubling to 64 ms), and
// stopped there when its time runs out.
int ExtHost::LockWithinTimeLimit(int fd, int operation)
{
    if (!timeLimit.Limited() || (operation & LOCK_NB) || operation == LOCK_UN)
        return defaultLIO->pFlock(defaultLIO, fd, operation);
    for (DWORD pause = 1;; pause = pause < 64 ? pause * 2 : 64) {
        int result = defaultLIO->pFlock(defaultLIO, fd, operation | LOCK_NB);
        if (result == 0 || ::GetLastError() != ERROR_LOCK_VIOLATION)
            return result;
        StopIfOutOfTime();
        ::SleepEx(pause, TRUE);
        StopIfOutOfTime();
    }
}

// A command started without waiting (a pipe's, `system 1, ...`) is
// recorded, to be ended with the script; `system` itself waits in
// SpawnRelayingOutput (ChildProcesses.cpp), which stops for the time limit.
int ExtHost::Spawnvp(int mode, const char* name, const char* const* arguments)
{
    if (mode == P_WAIT)
        return SpawnRelayingOutput(name, arguments);
    int pid = defaultProc->pSpawnvp(defaultProc, mode, name, arguments);
    if (mode == P_NOWAIT)
        RecordChild(pid);
    return pid;
}
