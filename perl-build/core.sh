#!/bin/bash
# core.sh JOBS — builds Perl56.dll, perl.exe and libperl56.a in $SRC/win32
# and copies them, with the headers an embedding host needs, to $OUT.
set -euo pipefail
jobs=$1
cd "$SRC/win32"
CFLAGS="-DWIN32 -DPERLDLL -DPERL_CORE $OPTIMIZE $BUILDOPT"
export CFLAGS

{ read -r bincompat; read -r non_bincompat; } < <("$HERE/bincompat-options.sh")
echo "bincompat: $bincompat"
echo "non-bincompat: $non_bincompat"
case " $bincompat " in *" USE_ITHREADS "*) ;; *) echo "USE_ITHREADS missing from the target options" >&2; exit 1;; esac

perl -Itcfg "$HERE/makedef-target.pl" "$bincompat" "$non_bincompat" \
    PLATFORM=win32 $OPTIMIZE -DWIN32 $BUILDOPT -DPERL_DLL=Perl56.dll CCTYPE=GCC TARG_DIR=../ > perldll.def
# The accessors for embedding hosts (accessors.c), the heap limit and the
# process's budget (perllib.c, heap-limit.patch, process-heap-budget.patch),
# the store of kept pools (pools-kept-for-reuse.patch) and
# the per-interpreter count of the standard descriptors (perlio.c,
# std-fds-per-interpreter.patch)
cat >> perldll.def <<'ACC'
		Perl_Ttop_env_ptr
		Perl_IDir_ptr
		Perl_Isys_intern_ptr
		Perl_Iperl_destruct_level_ptr
		Perl_Iexit_flags_ptr
		Perl_Gcurinterp_ptr
		Perl_Iforkprocess_ptr
		perl_set_heap_limit
		perl_set_process_heap_budget
		perl_keep_thread_pools
		perl_limit_kept_pools
		perl_kept_pools_size
		PerlIO_own_standard_fds
ACC
# Clones of a parent interpreter that run a script as their main program
# (clone-main.c)
cat >> perldll.def <<'CLONE'
		perl_clone_override
		perl_parse_clone
		perl_finish_clone
		perl_included_files
CLONE
# The host's look at each child process before it runs
# (children-start-suspended.patch)
cat >> perldll.def <<'CHILD'
		win32_set_child_hook
		win32_child_creation_flags
		win32_child_created
CHILD
# Every setlocale of the process one at a time (serial-setlocale.c): the
# host's, and the compiled modules' through their --wrap links
cat >> perldll.def <<'LOCALE'
		serial_setlocale
		serial_wsetlocale
		__wrap_setlocale
		__wrap__wsetlocale
LOCALE
$TARGET-dlltool -k -d perldll.def -D Perl56.dll -l libperl56.a -e perldll.exp

make -r -j"$jobs" -f "$HERE/core.mk" TOBRIN="$HERE" OPTIMIZE="$OPTIMIZE" BUILDOPT="$BUILDOPT" LIBFILES="$LIBFILES"

cp Perl56.dll perl.exe libperl56.a perldll.def ../debian-patches-applied "$OUT/"
mkdir -p "$OUT/include"
cp ../*.h "$OUT/include/"
cp config.h win32.h win32iop.h win32thread.h perlhost.h vdir.h vmem.h "$OUT/include/"
cp -r include/. "$OUT/include/"
cp "$HERE/perl-accessors.h" "$OUT/include/"
