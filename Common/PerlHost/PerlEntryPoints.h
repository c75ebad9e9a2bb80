// The Perl library functions the extension calls, bound by name from
// Perl56.dll at start-up. The extension is not linked against Perl: every
// call into Perl goes through this table.
#pragma once

#include <windows.h>
#include "PerlHeaders.h"

extern "C" {
// Declared by Perl's win32/perllib.c, not by its headers.
PerlInterpreter* perl_alloc_override(struct IPerlMem** ppMem, struct IPerlMem** ppMemShared,
                                     struct IPerlMem** ppMemParse, struct IPerlEnv** ppEnv, struct IPerlStdIO** ppStdIO,
                                     struct IPerlLIO** ppLIO, struct IPerlDir** ppDir, struct IPerlSock** ppSock,
                                     struct IPerlProc** ppProc);
void boot_DynaLoader(pTHX_ CV* cv);
// Declared by this project's Perl build (win32/perllib.c there): the most
// bytes the interpreter's own memory pool may take, 0 for no limit.
void perl_set_heap_limit(PerlInterpreter* interpreter, size_t bytes);
// Declared by this project's Perl build (win32/perllib.c there): the most
// bytes the pools of all limited interpreters may take together (0: no
// budget); a pool that stays within `small_pool` bytes is never refused.
void perl_set_process_heap_budget(size_t bytes, size_t small_pool);
// Declared by this project's Perl build (win32/perllib.c there): the
// interpreters made on the calling thread (fresh ones and clones) take their
// memory pools from the process's store of kept pools and give them back to
// it when freed, on whatever thread, reset, each with at most `bytes` of
// memory mapped for the next interpreter; 0 keeps nothing.
void perl_keep_thread_pools(size_t bytes);
// Declared by this project's Perl build (win32/perllib.c there): the most
// bytes the store of kept pools holds together (0: no limit).
void perl_limit_kept_pools(size_t bytes);
// Declared by this project's Perl build (win32/perllib.c there): what the
// store of kept pools holds now, in bytes.
size_t perl_kept_pools_size(void);
// Declared by this project's Perl build (perliol.h there): 1 makes each
// interpreter count the streams on descriptors 0, 1 and 2 by itself.
void PerlIO_own_standard_fds(int on);
// Declared by this project's Perl build (serial-setlocale.h there): the C
// runtime's setlocale under the lock that every setlocale of the process
// takes, its answer a copy of the calling thread's own.
char* serial_setlocale(int category, const char* locale);
// Declared by this project's Perl build (win32.h there): while a hook is
// set, every child process Perl makes is created suspended, handed to the
// hook with the interpreter that starts it, and then resumed.
void win32_set_child_hook(void (*hook)(PerlInterpreter* perl, HANDLE process));
}

// One entry per bound function, in the order of lookup and test, each of the
// type Perl declares for it.
struct PerlEntryPointTable {
    decltype(&boot_DynaLoader) boot_DynaLoader;
    decltype(&perl_free) perl_free;
    decltype(&perl_construct) perl_construct;
    decltype(&perl_alloc_override) perl_alloc_override;
    decltype(&perl_parse) perl_parse;
    decltype(&perl_run) perl_run;
    decltype(&perl_destruct) perl_destruct;
    decltype(&Perl_safesysmalloc) Perl_safesysmalloc;
    decltype(&Perl_safesysrealloc) Perl_safesysrealloc;
    decltype(&Perl_Ttop_env_ptr) Perl_Ttop_env_ptr;
    decltype(&Perl_croak_nocontext) Perl_croak_nocontext;
    decltype(&Perl_IDir_ptr) Perl_IDir_ptr;
    decltype(&Perl_Isys_intern_ptr) Perl_Isys_intern_ptr;
    decltype(&Perl_Iperl_destruct_level_ptr) Perl_Iperl_destruct_level_ptr;
    decltype(&Perl_Iexit_flags_ptr) Perl_Iexit_flags_ptr;
    decltype(&Perl_Gcurinterp_ptr) Perl_Gcurinterp_ptr;
    decltype(&Perl_safesysfree) Perl_safesysfree;
    decltype(&Perl_newXS) Perl_newXS;
    decltype(&Perl_get_context) Perl_get_context;
    decltype(&Perl_set_context) Perl_set_context;
    decltype(&Perl_do_spawn_nowait) Perl_do_spawn_nowait;
};

// Written once at start-up by BindPerlEntryPoints; read-only afterwards.
extern PerlEntryPointTable PerlEntryPoints;

// The exported names, in the table's order.
extern const char* const PerlEntryPointNames[];
constexpr int PerlEntryPointCount = sizeof(PerlEntryPointTable) / sizeof(void*);

// Bound beside the 21. The first three are required as the 21 are (the
// binding fails without them); the others are null when the library does
// not export them.
//  - Perl_sys_init3: the process-wide set-up of this Perl (PERL_SYS_INIT3),
//    which its interpreter-threads build needs once before the first
//    interpreter (it initialises the I/O layer's lock, among others;
//    without it the first parse waits forever).
//  - PerlIO_fdopen: this Perl's pipe opens hand out Perl I/O streams, not C
//    runtime streams (without it every pipe open fails).
//  - perl_set_heap_limit: the limit on a script's memory.
//  - perl_set_process_heap_budget: the budget of all scripts' memory
//    together; without it the scripts are limited one by one only.
//  - perl_keep_thread_pools, perl_limit_kept_pools, perl_kept_pools_size: a
//    freed interpreter's memory pools are kept, reset, for the next
//    interpreter, within a bound for the whole process; without them every
//    interpreter's memory is made and given back with it.
//  - Perl_PerlIO_close: closes such a stream.
//  - Perl_Iforkprocess_ptr: where a pipe open leaves its child's process id
//    (what the script's open answers).
//  - Perl_sv_2pv_flags: the text of a Perl value (a list-form pipe open's
//    arguments).
//  - Perl_my_exit: ends the script as Perl's own exit does, unwinding
//    Perl's stacks on the way.
//  - Perl_sys_intern_clear: clears an interpreter's Windows-specific state
//    (its child and timer records, and the console handler the process's
//    first interpreter installs) without running any of its Perl code.
//  - Perl_get_sv, Perl_sv_setpv: set a Perl variable ($^X) to a text.
//  - perl_clone_override, perl_parse_clone, perl_finish_clone: clones of a
//    parent interpreter that run a script as their main program (warm
//    interpreters); without them every request gets a fresh interpreter.
//  - PerlIO_own_standard_fds: Perl counts the streams on descriptors 0, 1
//    and 2 per interpreter (the host gives each interpreter its own).
//  - Perl_get_hv, Perl_hv_clear, Perl_hv_common_key_len, Perl_newSVpvn:
//    a clone's %ENV emptied and filled with its request's environment.
//  - perl_included_files: the files a clone loaded (%INC), for the hint of
//    the modules warm requests keep compiling; without it there is no hint.
//  - win32_async_check: takes the messages of the thread's alarm timer and
//    despatches pending signals, as Perl's own waits do.
//  - serial_setlocale: setlocale one call at a time with Perl's and the
//    compiled modules' (the C runtime under Wine has one locale for the
//    process and answers in a buffer another thread's call overwrites);
//    without it the host calls the runtime's own.
//  - win32_set_child_hook: each child process of a script joins the request's
//    job before it runs any code; without it a child joins once it runs, and
//    a program it starts at once can escape the job.
struct PerlProcessEntryPointTable {
    decltype(&Perl_sys_init3) Perl_sys_init3;
    decltype(&PerlIO_fdopen) PerlIO_fdopen;
    decltype(&perl_set_heap_limit) perl_set_heap_limit;
    decltype(&perl_set_process_heap_budget) perl_set_process_heap_budget;
    decltype(&perl_keep_thread_pools) perl_keep_thread_pools;
    decltype(&perl_limit_kept_pools) perl_limit_kept_pools;
    decltype(&perl_kept_pools_size) perl_kept_pools_size;
    decltype(&Perl_PerlIO_close) Perl_PerlIO_close;
    decltype(&Perl_Iforkprocess_ptr) Perl_Iforkprocess_ptr;
    decltype(&Perl_sv_2pv_flags) Perl_sv_2pv_flags;
    decltype(&Perl_my_exit) Perl_my_exit;
    decltype(&Perl_sys_intern_clear) Perl_sys_intern_clear;
    decltype(&Perl_get_sv) Perl_get_sv;
    decltype(&Perl_sv_setpv) Perl_sv_setpv;
    decltype(&perl_clone_override) perl_clone_override;
    decltype(&perl_parse_clone) perl_parse_clone;
    decltype(&perl_finish_clone) perl_finish_clone;
    decltype(&PerlIO_own_standard_fds) PerlIO_own_standard_fds;
    decltype(&Perl_get_hv) Perl_get_hv;
    decltype(&Perl_hv_clear) Perl_hv_clear;
    decltype(&Perl_hv_common_key_len) Perl_hv_common_key_len;
    decltype(&Perl_newSVpvn) Perl_newSVpvn;
    decltype(&perl_included_files) perl_included_files;
    int (*win32_async_check)(PerlInterpreter* interpreter);
    decltype(&serial_setlocale) serial_setlocale;
    decltype(&win32_set_child_hook) win32_set_child_hook;
};
extern PerlProcessEntryPointTable PerlProcessEntryPoints;

// Looks up all names in `library` (every lookup is made, also after a miss;
// names match exactly) and answers TRUE only when all required names were
// found.
BOOL BindPerlEntryPoints(HMODULE library);
