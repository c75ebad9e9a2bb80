/* A stand-in for Perl56.dll that exports the entry points the extension
 * binds, built several times with names left out or misspelt, to show that
 * the binding refuses an incomplete library.
 *   OMIT_<name>    leaves that export out
 *   LOWER_CASE_NEW exports "perl_newXS" instead of "Perl_newXS"            */
#define EXPORT(name) __declspec(dllexport) void name(void) {}

#ifndef OMIT_boot_DynaLoader
EXPORT(boot_DynaLoader)
#endif
EXPORT(perl_free)
EXPORT(perl_construct)
#ifndef OMIT_perl_alloc_override
EXPORT(perl_alloc_override)
#endif
EXPORT(perl_parse)
EXPORT(perl_run)
EXPORT(perl_destruct)
EXPORT(Perl_safesysmalloc)
EXPORT(Perl_safesysrealloc)
EXPORT(Perl_Ttop_env_ptr)
EXPORT(Perl_croak_nocontext)
EXPORT(Perl_IDir_ptr)
EXPORT(Perl_Isys_intern_ptr)
EXPORT(Perl_Iperl_destruct_level_ptr)
EXPORT(Perl_Iexit_flags_ptr)
EXPORT(Perl_Gcurinterp_ptr)
#ifndef OMIT_Perl_safesysfree
EXPORT(Perl_safesysfree)
#endif
#ifdef LOWER_CASE_NEW
EXPORT(perl_newXS)
#else
EXPORT(Perl_newXS)
#endif
EXPORT(Perl_get_context)
EXPORT(Perl_set_context)
#ifndef OMIT_Perl_do_spawn_nowait
EXPORT(Perl_do_spawn_nowait)
#endif
/* Required beside the 21. */
#ifndef OMIT_Perl_sys_init3
EXPORT(Perl_sys_init3)
#endif
#ifndef OMIT_PerlIO_fdopen
EXPORT(PerlIO_fdopen)
#endif
#ifndef OMIT_perl_set_heap_limit
EXPORT(perl_set_heap_limit)
#endif
/* Something a real library has beyond the bound names. */
EXPORT(perl_alloc)
