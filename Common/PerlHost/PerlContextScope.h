// Makes an interpreter the calling thread's current Perl context for a
// scope, and restores the context that was current before.
#pragma once

#include "PerlEntryPoints.h"

class PerlContextScope {
public:
    explicit PerlContextScope(PerlInterpreter* interpreter)
        : saved(PerlEntryPoints.Perl_get_context())
    {
        PerlEntryPoints.Perl_set_context(interpreter);
    }
    ~PerlContextScope() { PerlEntryPoints.Perl_set_context(saved); }
    PerlContextScope(const PerlContextScope&) = delete;
    PerlContextScope& operator=(const PerlContextScope&) = delete;

private:
    void* saved;
};
