/* Addresses of per-interpreter fields and of the current-interpreter word.
 *
 * Perl 5.36 no longer exports these accessors; an embedding host that binds
 * Perl56.dll by name needs them to reach an interpreter's destruct level,
 * exit flags, directory table, top jump environment and system data, and to
 * tell whether any interpreter was ever allocated in the process, and to
 * set the process id a pipe open answers. Each
 * answers the address of the field, so the host can read and write it. */
#include "EXTERN.h"
#include "perl.h"
#include "perl-accessors.h"

PERL_CALLCONV JMPENV **Perl_Ttop_env_ptr(pTHX) { return &PL_top_env; }
PERL_CALLCONV struct IPerlDir **Perl_IDir_ptr(pTHX) { return &PL_Dir; }
PERL_CALLCONV struct interp_intern *Perl_Isys_intern_ptr(pTHX) { return &PL_sys_intern; }
PERL_CALLCONV signed char *Perl_Iperl_destruct_level_ptr(pTHX) { return &PL_perl_destruct_level; }
PERL_CALLCONV U8 *Perl_Iexit_flags_ptr(pTHX) { return &PL_exit_flags; }
PERL_CALLCONV PerlInterpreter **Perl_Gcurinterp_ptr(void) { return &PL_curinterp; }

/* The process id a pipe open answers; a host that starts pipe children
 * itself sets it, as Perl's own pipe open does. */
PERL_CALLCONV int *Perl_Iforkprocess_ptr(pTHX) { return &PL_forkprocess; }
