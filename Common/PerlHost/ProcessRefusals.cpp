// Calls that would replace or duplicate the server process are refused with
// an ordinary Perl error, which the script's own error handling may catch.
//
// The string forms of exec and system reach Execvp and Spawnvp too: the
// project's Perl build sends them through the host's process table.
#include "ExtHost.h"

#include "PerlEntryPoints.h"

int ExtHost::Execl(const char*, const char*, const char*, const char*, const char*)
{
    PerlEntryPoints.Perl_croak_nocontext("Tobrin does not support shelling (Execl)");
    return -1;
}

int ExtHost::Execv(const char*, const char* const*)
{
    PerlEntryPoints.Perl_croak_nocontext("Tobrin does not support shelling (Execv)");
    return -1;
}

int ExtHost::Execvp(const char*, const char* const*)
{
    PerlEntryPoints.Perl_croak_nocontext("Tobrin does not support shelling (Execvp)");
    return -1;
}

int ExtHost::Fork()
{
    PerlEntryPoints.Perl_croak_nocontext("fork() is not implemented in Tobrin");
    return 0;
}
