// Ending a script never ends the server process: exit, _exit and abort
// leave the script's run and hand control back to the interpreter's caller.
//
// Perl itself ends a script's `exit` by a jump to its innermost jump
// environment; these operations are reached when C code asks to end the
// process (an extension's exit() or _exit(), POSIX::_exit, abort) or when
// Perl has no enclosing environment left.
//
// With an enclosing environment the script ends as Perl's own exit ends it:
// Perl unwinds its stacks and jumps outward, and every environment on the way
// (an eval, an END block, a DESTROY, the run itself) does its part of that
// unwinding. The status that C code asks for is not kept (the script ends
// with 0); a script ended by a signal (ScriptSignals.cpp) ends with the
// signal's number, as perl.exe does.
// Without an enclosing environment the jump goes to the host's own target,
// which every call into Perl sets.
#include "ExtHost.h"

#include "PerlEntryPoints.h"

#include <csetjmp>
#include <cstdio>

namespace {

// The value of a jump that ends a script when this Perl's own exit cannot
// be used: the run then answers it as its result.
const int ScriptEndedJumpValue = 4;

} // namespace

void ExtHost::Exit(int /*status*/)
{
    EndScript(0);
}

void ExtHost::EndScript(int status)
{
    JMPENV* innermost = interpreter ? *PerlEntryPoints.Perl_Ttop_env_ptr(interpreter) : nullptr;
    // The outermost environment (Perl's start environment) has no previous
    // one, and its buffer was never set.
    if (innermost && innermost->je_prev) {
        if (PerlProcessEntryPoints.Perl_my_exit)
            PerlProcessEntryPoints.Perl_my_exit(interpreter, status);
        longjmp(innermost->je_buf, ScriptEndedJumpValue);
    }
    if (exitTarget)
        longjmp(*exitTarget, ScriptEndedJumpValue);
    // Unreachable while the host calls into Perl only through its guarded
    // operations; there is nowhere safe to go.
    std::fprintf(stderr, "Error: script exit outside a call into Perl\n");
    std::fflush(stderr);
    for (;;)
        SleepEx(INFINITE, FALSE);
}

void ExtHost::ImmediateExit(int /*status*/)
{
    Exit(0);
    __builtin_unreachable(); // Exit is noreturn in every host
}

void ExtHost::Abort()
{
    Exit(0);
}
