// What every call of the host into Perl's lifecycle is wrapped in: the
// host's exit target for the call's duration, the stack-overflow guard and
// the fault containment, and a guard that turns a thrown int into the call's
// answer and anything else into -1 with a line on the process's standard
// error.
#pragma once

#include "ExtHost.h"
#include "ScriptFaultGuard.h"
#include "StackOverflowGuard.h"

#include <csetjmp>
#include <cstdio>
#include <optional>

// Arms the host's exit target for one call into Perl: where Exit lands when
// Perl has no jump environment of its own (ScriptExit.cpp). The buffer is
// set with setjmp in the calling operation's own frame.
class ExitTargetScope {
public:
    ExitTargetScope(ExtHost& host, jmp_buf& target)
        : host(host),
          previous(host.exitTarget)
    {
        host.exitTarget = &target;
    }
    ~ExitTargetScope() { host.exitTarget = previous; }
    ExitTargetScope(const ExitTargetScope&) = delete;
    ExitTargetScope& operator=(const ExitTargetScope&) = delete;

private:
    ExtHost& host;
    jmp_buf* previous;
};

// What a parse or run answers when the script was ended that way.
const int ScriptEndedByExit = 4;

// The value of the jump that a stack overflow in a call into Perl makes to
// the call's own target (StackOverflowGuard.h); not a value Exit uses.
const int StackOverflowJumpValue = 5;
const int StackOverflowResult = -1;
// The value of the jump that a contained fault in a call into Perl makes
// (ScriptFaultGuard.h); the call then answers -1 as after an overflow.
const int ScriptFaultJumpValue = 6;

inline void ReportToProcess(const char* message)
{
    std::fprintf(stderr, "%s", message);
    std::fflush(stderr);
}

// What a guarded call arms besides the exit target: every guard, or (while
// an interpreter is being made, before any script code can run) none, so
// that a fault in Perl's own construction still ends the process.
enum class PerlCallGuards { All, ExitOnly };

// How one guarded call into Perl ended.
enum class PerlCallEnd {
    Returned,  // the call answered; its answer (or a thrown int) is the status
    Exited,    // Perl ended the script (exit, a stop): ScriptEndedByExit
    Abandoned, // a stack overflow or a contained fault: StackOverflowResult;
               // the interpreter runs none of its code again
    Threw,     // anything else thrown: -1
};

// The one way the host calls into Perl (parse, run, finish, destruction;
// the making of an interpreter with PerlCallGuards::ExitOnly): `call`
// answers an int and runs with the host's exit target armed, the thread's
// stack-overflow guard and its fault containment aimed at this frame, and
// exceptions caught. `status` receives the call's answer or the one its end
// stands for.
template <typename Call>
PerlCallEnd ExtHost::GuardedPerlCall(int& status, Call call, PerlCallGuards guards)
{
    jmp_buf target;
    ExitTargetScope exitScope(*this, target);
    std::optional<StackOverflowScope> overflowScope;
    std::optional<ScriptFaultScope> faultScope;
    if (guards == PerlCallGuards::All) {
        overflowScope.emplace(target, StackOverflowJumpValue);
        faultScope.emplace(target, ScriptFaultJumpValue);
    }
    switch (setjmp(target)) {
    case 0:
        break;
    case StackOverflowJumpValue:
        status = OnStackOverflow();
        return PerlCallEnd::Abandoned;
    case ScriptFaultJumpValue:
        status = OnScriptFault(*faultScope);
        return PerlCallEnd::Abandoned;
    default:
        status = ScriptEndedByExit;
        return PerlCallEnd::Exited;
    }
    try {
        status = call();
    } catch (int code) {
        status = code;
    } catch (...) {
        status = -1;
        return PerlCallEnd::Threw;
    }
    return PerlCallEnd::Returned;
}

// A guarded call that answers a status (a parse, a run): an exception is
// reported on the process's standard error with `failure`.
template <typename Call>
int ExtHost::GuardedStatus(const char* failure, Call call)
{
    int status = -1;
    if (GuardedPerlCall(status, call, PerlCallGuards::All) == PerlCallEnd::Threw)
        ReportToProcess(failure);
    return status;
}
