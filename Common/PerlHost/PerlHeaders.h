// Perl's headers as an embedding host sees them.
//
// WIN32IO_IS_STDIO keeps Perl's win32iop.h from renaming the C runtime's
// stdio functions, so the host sees the real host-interface table structs
// (struct IPerlLIO, ...) and the interpreter types, and its own stdio calls
// stay the runtime library's.
#pragma once

#ifndef WIN32IO_IS_STDIO
#define WIN32IO_IS_STDIO
#endif

extern "C" {
#include <EXTERN.h>
#include <perl.h>
#include <perl-accessors.h>
}

// perl.h defines these as macros for Perl's own sources; the host calls the
// functions through its bound entry points instead.
#undef Copy
#undef Move
#undef Zero
#undef Pause
#undef Sleep
#undef Write
#undef Read
#undef Stat
#undef send
#undef recv
