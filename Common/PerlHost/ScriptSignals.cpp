// Signals a script sends (kill, and kill with a process group).
//
// The script runs inside the server's process, so that process's id is the
// script's own: `$$`. A signal to it, in any form (kill SIG, $$; kill -SIG,
// $$; kill SIG, -$$), never reaches the process; it is the script's signal,
// delivered as Perl delivers a signal within one interpreter:
//  - signal 0 answers that the process exists;
//  - a signal the script ignores ($SIG{X} = 'IGNORE') is ignored;
//  - a signal the script handles ($SIG{X} = sub) is raised in the
//    interpreter, whose handler runs at its next signal check (right after
//    the kill);
//  - otherwise, and always for KILL and STOP, the script ends, as perl.exe
//    ends on such a signal: "Terminating on signal SIGX(n)" goes to the
//    error log and the script ends as by exit(n). CHLD and CONT are ignored
//    by default, as elsewhere.
// Signals to any other process (the script's children among them) pass
// through to Perl's own kill, which treats them as perl.exe does.
#include "ExtHost.h"

#include "PerlEntryPoints.h"

#include <cerrno>
#include <cstdio>

namespace {

const int KillSignal = 9;
const int ChildSignal = 20;
const int StopSignal = 23;
const int ContinueSignal = 25;

// This Perl's signal names by number (its configuration's sig_name).
const char* const SignalNames[SIG_SIZE] = {
    "ZERO",  "HUP",   "INT",  "NUM03", "ILL",  "NUM05", "NUM06", "NUM07", "FPE",
    "KILL",  "NUM10", "SEGV", "NUM12", "PIPE", "ALRM",  "TERM",  "NUM16", "NUM17",
    "NUM18", "NUM19", "CHLD", "BREAK", "ABRT", "STOP",  "NUM24", "CONT",  "NUM26",
};

// Whether `pid` names the server's process, as a process or (negative) as
// its group.
bool IsOwnProcess(int pid)
{
    DWORD own = GetCurrentProcessId();
    DWORD asGiven = static_cast<DWORD>(pid);
    return pid != 0 && (asGiven == own || 0u - asGiven == own);
}

} // namespace

int ExtHost::Kill(int pid, int signal)
{
    // A negative signal asks for the group, as Perl's own kill reads it.
    if (IsOwnProcess(pid))
        return SignalScript(signal < 0 ? -signal : signal);
    return defaultProc->pKill(defaultProc, pid, signal);
}

int ExtHost::Killpg(int group, int signal)
{
    // The server's group holds every request's children: none of them is
    // this script's to signal; only the script itself gets the signal.
    if (IsOwnProcess(group))
        return SignalScript(signal < 0 ? -signal : signal);
    return defaultProc->pKillpg(defaultProc, group, signal);
}

int ExtHost::SignalScript(int signal)
{
    if (signal < 0 || signal >= SIG_SIZE || !interpreter) {
        errno = EINVAL;
        return -1;
    }
    if (signal == 0)
        return 0;
    bool catchable = signal != KillSignal && signal != StopSignal;
    Sighandler_t handler = PerlEntryPoints.Perl_Isys_intern_ptr(interpreter)->sigtable[signal];
    if (catchable && handler == SIG_IGN)
        return 0;
    if (catchable && handler != SIG_DFL && handler != SIG_ERR) {
        // Perl's own C-level handler: it records the signal for the
        // interpreter, which despatches it to the script's handler.
        handler(signal);
        return 0;
    }
    if (catchable && (signal == ChildSignal || signal == ContinueSignal))
        return 0;

    char message[64];
    std::snprintf(message, sizeof message, "Terminating on signal SIG%s(%d)\n", SignalNames[signal], signal);
    AppendError(message);
    EndScript(signal);
}
