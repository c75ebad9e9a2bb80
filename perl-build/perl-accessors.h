/* Declarations of the accessors that Perl56.dll exports for embedding hosts
 * (defined in accessors.c of the project's Perl build). */
#ifndef TOBRIN_PERL_ACCESSORS_H
#define TOBRIN_PERL_ACCESSORS_H

#ifdef __cplusplus
extern "C" {
#endif

PERL_CALLCONV JMPENV **Perl_Ttop_env_ptr(pTHX);
PERL_CALLCONV struct IPerlDir **Perl_IDir_ptr(pTHX);
PERL_CALLCONV struct interp_intern *Perl_Isys_intern_ptr(pTHX);
PERL_CALLCONV signed char *Perl_Iperl_destruct_level_ptr(pTHX);
PERL_CALLCONV U8 *Perl_Iexit_flags_ptr(pTHX);
PERL_CALLCONV PerlInterpreter **Perl_Gcurinterp_ptr(void);
PERL_CALLCONV int *Perl_Iforkprocess_ptr(pTHX);

/* Clones of a parent interpreter that run a script as their main program
 * (clone-main.c). */
PERL_CALLCONV PerlInterpreter *perl_clone_override(PerlInterpreter *proto, struct IPerlEnv **ppEnv,
                                                   struct IPerlStdIO **ppStdIO, struct IPerlLIO **ppLIO,
                                                   struct IPerlProc **ppProc);
PERL_CALLCONV int perl_parse_clone(PerlInterpreter *clone, const char *script);
PERL_CALLCONV void perl_finish_clone(PerlInterpreter *clone);
PERL_CALLCONV size_t perl_included_files(PerlInterpreter *interpreter, char *buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
