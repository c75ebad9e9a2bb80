// A host's interpreter made as a clone of a parent interpreter that has
// compiled modules once (warm interpreters), and the script compiled in it as
// its main program. Like the fresh lifecycle (ExtHostLifecycle.cpp), every
// call into Perl is made with the host's exit target armed, and no exception
// leaves these operations.
#include "ExtHost.h"

#include "ExtHostTables.h"
#include "GuardedPerlCall.h"
#include "PerlContextScope.h"
#include "PerlEntryPoints.h"
#include "StackOverflowGuard.h"

#include <cstring>

BOOL ExtHost::PerlCreateClone(PerlInterpreter* parent)
{
    PrepareForInterpreter();
    if (!parent || !PerlProcessEntryPoints.perl_clone_override)
        return FALSE;

    // perl_clone_override restores the thread's context itself.
    int status = 0;
    PerlCallEnd end = GuardedPerlCall(
        status,
        [&] {
            interpreter = PerlProcessEntryPoints.perl_clone_override(parent, &defaultEnv, &defaultStdIO, &defaultLIO,
                                                                     &defaultProc);
            // The clone's pool holds the copy of the parent already; what the
            // script takes on top of it counts against the limit.
            if (interpreter)
                AdoptInterpreterDefaults();
            return 0;
        },
        PerlCallGuards::ExitOnly);
    if (end != PerlCallEnd::Returned) {
        ReportToProcess("Error: Unable to clone the parent interpreter\n");
        interpreter = nullptr;
    }
    return interpreter != nullptr;
}

// A clone's %ENV is its parent's copy: it is emptied and filled with the
// request's environment before the script compiles.
void ExtHost::ReplaceCloneEnvironment(const char* const* entries)
{
    HV* env = PerlProcessEntryPoints.Perl_get_hv(interpreter, "ENV", GV_ADD);
    // Emptying %ENV empties the script's environment (Clearenv), which
    // therefore counts as made already, so that Perl's own is left alone.
    environment.Clear();
    environmentSeed.MarkSeeded();
    PerlProcessEntryPoints.Perl_hv_clear(interpreter, env);
    SeedEnvironment(entries);
    // Stored as Perl stores %ENV's entries (each value gets the magic that
    // passes the script's later assignments on), without writing them back.
    for (char* const* entry = environmentSeed.Entries(); *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        SV* value = PerlProcessEntryPoints.Perl_newSVpvn(interpreter, equals + 1, std::strlen(equals + 1));
        PerlProcessEntryPoints.Perl_hv_common_key_len(interpreter, env, *entry, static_cast<I32>(equals - *entry),
                                                      HV_FETCH_ISSTORE, value, 0);
    }
    environmentSeed.EndFilling();
}

int ExtHost::PerlParseClone(const char* path, const char* const* entries)
{
    if (!interpreter || !PerlProcessEntryPoints.perl_parse_clone)
        return -1;
    PerlContextScope scope(interpreter);
    ScriptThreadScope threadScope(*this);
    ArmTimeLimit();
    return GuardedStatus("Error: Parse exception\n", [&] {
        ReplaceCloneEnvironment(entries);
        return PerlProcessEntryPoints.perl_parse_clone(interpreter, path);
    });
}

void ExtHost::PerlFinishClone()
{
    if (!interpreter || !PerlProcessEntryPoints.perl_finish_clone)
        return;
    PerlContextScope scope(interpreter);
    ScriptThreadScope threadScope(*this);
    // Its end (an overflow or a fault marks the host) answers nothing.
    int status = 0;
    GuardedPerlCall(
        status,
        [this] {
            PerlProcessEntryPoints.perl_finish_clone(interpreter);
            return 0;
        },
        PerlCallGuards::All);
}
