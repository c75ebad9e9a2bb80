// What every call of the host into Perl's lifecycle is wrapped in: the
// host's exit target for the call's duration, and a guard that turns a
// thrown int into the call's answer and anything else into -1 with a line on
// the process's standard error.
#pragma once

#include "ExtHost.h"

#include <csetjmp>
#include <cstdio>

// Arms the host's exit target for one call into Perl: where Exit lands when
// Perl has no jump environment of its own (ScriptExit.cpp). The buffer is
// set with setjmp in the calling operation's own frame.
class ExitTargetScope {
public:
    ExitTargetScope(ExtHost& host, jmp_buf& target) : host(host), previous(host.exitTarget)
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

// One call into Perl that answers a status: a thrown int is the answer;
// anything else is reported on the process's standard error and answers -1.
template <typename Call>
int GuardedStatus(const char* failure, Call call)
{
    try {
        return call();
    } catch (int code) {
        return code;
    } catch (...) {
        ReportToProcess(failure);
        return -1;
    }
}
