/* Interpreters cloned from a parent that has compiled modules once, each
 * running a script as its own main program.
 *
 * A host keeps one parent interpreter, parsed (never run) with a main
 * program that only loads modules. For a request it clones the parent and
 * compiles the request's script in the clone as the clone's main program,
 * in the symbol table the clone inherited, so the parent's modules are
 * there already. perl_parse cannot do that: it starts a new symbol table.
 *
 *   perl_clone_override  clones the parent (with a host of its own, as
 *                        perl_clone with CLONEf_CLONE_HOST does, and a shared
 *                        memory pool of its own) and puts the
 *                        embedding host's environment, standard I/O,
 *                        low-level I/O and process tables in, handing back
 *                        the clone's default tables through the same
 *                        pointers, exactly as perl_alloc_override does.
 *                        The clone's destruction leaves its values to go
 *                        with its pools (PERL_EXIT_RELEASE_WHOLE).
 *   perl_parse_clone     compiles a script file as the clone's main program
 *                        (BEGIN, UNITCHECK and CHECK blocks as perl_parse
 *                        runs them) after giving the clone the per-run state
 *                        a fresh interpreter starts with ($0, @ARGV, $^T, an
 *                        unseeded rand, its own key-order perturbation, an
 *                        unbuffered standard error); answers as perl_parse
 *                        does.
 *   perl_finish_clone    ends a clone's run before its destruction, which
 *                        comes later: flushes every output handle (the
 *                        response is complete), and puts back the default
 *                        disposition of every signal the script changed
 *                        (signal dispositions belong to the process, not to
 *                        the interpreter, and the next request must not find
 *                        the script's).
 *   perl_included_files  the names of the files an interpreter has loaded
 *                        (the keys of its %INC), for a host that tells which
 *                        modules its clones keep compiling. */
#include "EXTERN.h"
#include "perl.h"
#include "perliol.h"
#include "perl-accessors.h"

/* As perl.c sets the current package. */
#define SET_CURSTASH(newstash)                          \
    if (PL_curstash != newstash) {                      \
        SvREFCNT_dec(PL_curstash);                      \
        PL_curstash = (HV *)SvREFCNT_inc(newstash);     \
    }

EXTERN_C void perl_own_shared_pool(PerlInterpreter *my_perl);   /* perllib.c */
/* Each interpreter's own key-order perturbation, set up as a fresh
 * interpreter sets it up in perl_construct (perl.c, with the patch
 * hash-perturbation-per-interpreter.patch): a clone would otherwise order
 * keys as its parent, and so as every other clone. */
EXTERN_C void perl_init_hash_perturbation(pTHX);

PERL_CALLCONV PerlInterpreter *
perl_clone_override(PerlInterpreter *proto, struct IPerlEnv **ppEnv, struct IPerlStdIO **ppStdIO,
                    struct IPerlLIO **ppLIO, struct IPerlProc **ppProc)
{
    PerlInterpreter *saved = (PerlInterpreter *)PERL_GET_CONTEXT;
    PerlInterpreter *my_perl;
    /* perl_clone reads the parent through the thread's context. */
    PERL_SET_CONTEXT(proto);
    my_perl = perl_clone(proto, CLONEf_CLONE_HOST);
    if (my_perl) {
        /* What the clone compiles comes from a pool of its own, not from
         * the one all clones share with the parent (and take turns at). */
        perl_own_shared_pool(my_perl);
        /* Its host releases its memory pools whole, so its destruction
         * frees no value one by one (perl_destruct with this flag): only
         * what that would do outside those pools is done, the counts it
         * holds of its parent's op trees given back among it. */
        PL_exit_flags |= PERL_EXIT_RELEASE_WHOLE;
#define EXCHANGE(pp, field) \
        if (pp) { void *own = *(pp); *(pp) = (void *)(field); (field) = own; }
        EXCHANGE(ppEnv, PL_Env);
        EXCHANGE(ppStdIO, PL_StdIO);
        EXCHANGE(ppLIO, PL_LIO);
        EXCHANGE(ppProc, PL_Proc);
#undef EXCHANGE
    }
    PERL_SET_CONTEXT(saved);
    return my_perl;
}

/* What perl_parse does for a script after it has set up the interpreter:
 * open it, compile it as the main program, run the compile-phase blocks. */
static void
S_compile_main(pTHX_ const char *script)
{
    PerlIO *rsfp;
    SV *name;

    PERL_SET_PHASE(PERL_PHASE_START);
    Safefree(PL_origfilename);
    PL_origfilename = savepv(script);
    CopFILE_free(PL_curcop);
    CopFILE_set(PL_curcop, PL_origfilename);
    CopLINE_set(PL_curcop, 0);

    /* $0 and @ARGV as a fresh interpreter given (program, script) has them.
     * $0 may be assigned to without writing into the parent's argv. */
    PL_origalen = 1;
    sv_setpv(GvSV(gv_fetchpvs("0", GV_ADD | GV_NOTQUAL, SVt_PV)), script);
    av_clear(GvAVn(gv_fetchpvs("ARGV", GV_ADD | GV_NOTQUAL, SVt_PVAV)));

    rsfp = PerlIO_open(script, PERL_SCRIPT_MODE);
    if (!rsfp)
        Perl_croak(aTHX_ "Can't open perl script \"%s\": %s\n", script, Strerror(errno));

    PL_main_cv = PL_compcv = MUTABLE_CV(newSV_type(SVt_PVCV));
    CvUNIQUE_on(PL_compcv);
    CvPADLIST_set(PL_compcv, pad_new(0));

    lex_start(NULL, rsfp, 0);
    name = PL_subname;
    PL_subname = newSVpvs("main");
    SvREFCNT_dec(name);
    PL_hints |= HINTS_DEFAULT;
    SET_CURSTASH(PL_defstash);

    SETERRNO(0, SS_NORMAL);
    if (yyparse(GRAMPROG) || PL_parser->error_count)
        abort_execution("", PL_origfilename);
    CopLINE_set(PL_curcop, 0);
    SET_CURSTASH(PL_defstash);
    if (isWARN_ONCE) {
        SAVECOPFILE(PL_curcop);
        SAVECOPLINE(PL_curcop);
        gv_check(PL_defstash);
    }
    LEAVE;
    FREETMPS;
    ENTER;
    PL_restartjmpenv = NULL;
    PL_restartop = 0;
}

PERL_CALLCONV int
perl_parse_clone(PerlInterpreter *my_perl, const char *script)
{
    I32 oldscope;
    int ret;
    dJMPENV;

    /* The parent's main program goes (its op tree stays the parent's). */
    if (PL_main_root) {
        op_free(PL_main_root);
        PL_main_root = NULL;
    }
    PL_main_start = NULL;
    SvREFCNT_dec(PL_main_cv);
    PL_main_cv = NULL;

    /* A fresh interpreter's start time and an unseeded random generator:
     * the parent's would be shared by every clone. */
    time(&PL_basetime);
    PL_srand_called = FALSE;
    perl_init_hash_perturbation(aTHX);
    /* Standard error is unbuffered, as in a fresh interpreter (the copy of
     * the parent's handle is not). */
    if (PerlIO_stderr())
        PerlIOBase(PerlIO_stderr())->flags |= PERLIO_F_UNBUF;
    oldscope = PL_scopestack_ix;
    PL_dowarn = G_WARN_OFF;

    JMPENV_PUSH(ret);
    switch (ret) {
    case 0:
        S_compile_main(aTHX_ script);
        if (PL_unitcheckav)
            call_list(oldscope, PL_unitcheckav);
        if (PL_checkav) {
            PERL_SET_PHASE(PERL_PHASE_CHECK);
            call_list(oldscope, PL_checkav);
        }
        ret = 0;
        break;
    case 1:
        STATUS_ALL_FAILURE;
        /* FALLTHROUGH */
    case 2:
        while (PL_scopestack_ix > oldscope)
            LEAVE;
        FREETMPS;
        SET_CURSTASH(PL_defstash);
        if (PL_unitcheckav)
            call_list(oldscope, PL_unitcheckav);
        if (PL_checkav) {
            PERL_SET_PHASE(PERL_PHASE_CHECK);
            call_list(oldscope, PL_checkav);
        }
        ret = STATUS_EXIT;
        break;
    case 3:
        PerlIO_printf(Perl_error_log, "panic: top_env\n");
        ret = 1;
        break;
    }
    JMPENV_POP;
    return ret;
}

PERL_CALLCONV void
perl_finish_clone(PerlInterpreter *my_perl)
{
    int sig;
    PerlIO_flush(NULL);
    for (sig = 1; sig < SIG_SIZE; sig++)
        if (w32_sighandler[sig] != SIG_DFL)
            rsignal(sig, (Sighandler_t)SIG_DFL);
}

/* Writes the keys of the interpreter's %INC into buf, each followed by a
 * newline, as far as they fit in size bytes; answers the bytes all of them
 * take, so that a host whose buffer was short can ask again. Only reads the
 * hash (its iterator is left as it was); for a clone whose run has ended. */
PERL_CALLCONV size_t
perl_included_files(PerlInterpreter *my_perl, char *buf, size_t size)
{
    HV *inc = PL_incgv ? GvHV(PL_incgv) : NULL;
    size_t needed = 0;
    STRLEN i;
    if (!inc || !HvARRAY(inc))
        return 0;
    for (i = 0; i <= HvMAX(inc); i++) {
        HE *entry;
        for (entry = HvARRAY(inc)[i]; entry; entry = HeNEXT(entry)) {
            I32 len;
            const char *key;
            if (HeKLEN(entry) == HEf_SVKEY)
                continue;
            key = HeKEY(entry);
            len = HeKLEN(entry);
            if (needed + len + 1 <= size) {
                memcpy(buf + needed, key, len);
                buf[needed + len] = '\n';
            }
            needed += len + 1;
        }
    }
    return needed;
}
