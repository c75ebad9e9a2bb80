#!/bin/bash
# Generates the target configuration inside the fresh source tree $SRC:
# config.sh, lib/Config*.pm, win32/config.h, perllibst.h, the uudmap tables,
# DynaLoader.c/.pm, XSLoader.pm; routes exec/system through the host's
# process table (exec-through-host.sh); gives each interpreter a heap of its
# own (per-interpreter-heap.sh) that a host can limit (heap-limit.patch); and
# gives each interpreter its own key-order perturbation
# (hash-perturbation-per-interpreter.patch) and, when the host asks, its own
# count of the streams on descriptors 0, 1 and 2
# (std-fds-per-interpreter.patch); refuses dump (dump-refused.patch); makes
# the sleeps of select and Win32::Sleep alertable, so a host can end them
# (alertable-sleeps.patch); and applies the patches that make a fresh
# interpreter cheaper (*-once.patch).
set -euo pipefail
. "$HERE/apply-patch.sh"
cd "$SRC/win32"

gccversion=$(echo __GNUC__.__GNUC_MINOR__.__GNUC_PATCHLEVEL__ | $CC -E -P - | tr -d ' \n')

perl -I. config_sh.PL \
    'INST_TOP=C:\perl' INST_VER= INST_ARCH= "archname=$ARCHNAME" \
    "cc=$CC" "ld=$TARGET-g++" "ccflags=-DWIN32 $BUILDOPT" usecplusplus=undef \
    cf_email=tobrin@localhost cf_by=tobrin d_mymalloc=undef i_quadmath=undef "libs=$LIBFILES" \
    incpath= libpth= libc= libperl=libperl56.a make=gmake _o=.o obj_ext=.o _a=.a lib_ext=.a \
    static_ext=Win32CORE usethreads=define useithreads=define usemultiplicity=define \
    useperlio=define use64bitint=undef uselongdouble=undef usequadmath=undef \
    usesitecustomize=undef default_inc_excludes_dot=define LINK_FLAGS=-s \
    "optimize=$OPTIMIZE" "ARCHPREFIX=$TARGET-" WIN64=undef \
    config.gc > ../config.sh
# The cross gcc reports "12-win32" for -dumpversion; Errno_pm.PL needs a
# dotted version to pass -P to the preprocessor (else Errno.pm gets no constants).
sed -i "s/^gccversion='[^']*'/gccversion='$gccversion'/" ../config.sh
grep -q "^gccversion='$gccversion'" ../config.sh
grep -q "^archname='$ARCHNAME'" ../config.sh

# perl.exe sits beside Perl56.dll, in the install folder itself: that is
# bin (and where scripts go), not a bin folder below it.
sed -i "s/C:\\\\perl\\\\bin\\([\\\\']\\)/C:\\\\perl\\1/g" ../config.sh
grep -q "^bin='C:\\\\perl'$" ../config.sh
grep -q "^perlpath='C:\\\\perl\\\\perl.exe'$" ../config.sh

(cd .. && perl -I. make_patchnum.pl && perl -I. configpm)
# The target's Config alone, for host-perl tools that must see the target
# (makedef.pl, the extensions' Makefile.PL): putting all of ../lib first would
# also give the host perl the target's DynaLoader and break its own XS loading.
mkdir -p tcfg && cp ../lib/Config.pm ../lib/Config_heavy.pl ../lib/Config_git.pl tcfg/
# The installed Config names the folders of the install wherever it is
# unpacked (the host tools above keep the configured prefix).
perl "$HERE/config-install-folder.pl" ../lib
perl -I../lib config_h.PL "ARCHPREFIX=$TARGET-" || true   # exits non-zero when it changed config.h
[ -s config.h ] && grep -qE '^#define[[:space:]]+USE_ITHREADS' config.h
perl -I../lib create_perllibst_h.pl
ln -sf win32iop.h Win32iop.h

gcc -o ../generate_uudmap ../generate_uudmap.c
(cd .. && ./generate_uudmap uudmap.h bitcount.h mg_data.h)

# DynaLoader / XSLoader for the target
(cd ../ext/DynaLoader &&
    perl -I../../lib -e 'BEGIN{$^O="MSWin32"} do "./DynaLoader_pm.PL"; die $@ if $@' DynaLoader.pm &&
    cp DynaLoader.pm ../../lib/)
(cd ../dist/XSLoader &&
    perl -I../../lib -e 'BEGIN{$^O="MSWin32"} do "./XSLoader_pm.PL"; die $@ if $@' &&
    cp XSLoader.pm ../../lib/)
cp ../ext/DynaLoader/dlutils.c .
perl ../dist/ExtUtils-ParseXS/lib/ExtUtils/xsubpp -noprototypes -typemap "$SRC/lib/ExtUtils/typemap" \
    ../ext/DynaLoader/dl_win32.xs > DynaLoader.c

"$HERE/exec-through-host.sh" win32.c
"$HERE/per-interpreter-heap.sh" vmem.h
apply_patch "$SRC" "$HERE/heap-limit.patch"
apply_patch "$SRC" "$HERE/hash-perturbation-per-interpreter.patch"
# A fresh interpreter's cost: the :crlf layer searches each buffer once,
# not from the read position to the buffer's end on every line
apply_patch "$SRC" "$HERE/crlf-scan-once.patch"
# the library folders are probed by the process's first interpreter only
apply_patch "$SRC" "$HERE/libdirs-found-once.patch"
# descriptors 0, 1 and 2 counted per interpreter when the host owns them
apply_patch "$SRC" "$HERE/std-fds-per-interpreter.patch"
# Cwd::getdcwd answers the interpreter's own current directory
apply_patch "$SRC" "$HERE/getdcwd-own-directory.patch"
# the logical drives are asked for once per process
apply_patch "$SRC" "$HERE/drives-read-once.patch"
# a disk file's volume serial number is asked for once per drive letter
apply_patch "$SRC" "$HERE/volume-serial-once.patch"
# a file's drive named by its final path, asked for once (in wide form)
apply_patch "$SRC" "$HERE/final-path-wide.patch"
# dump (and -u) are refused before they set the process-wide undump flag
apply_patch "$SRC" "$HERE/dump-refused.patch"
# only a descriptor the C runtime marked as a character device is asked
# whether it is a console
apply_patch "$SRC" "$HERE/console-check-for-devices.patch"
# an allocation asks for errno's address once
apply_patch "$SRC" "$HERE/errno-address-once.patch"
# select's sleep without descriptors and Win32::Sleep end when a host wakes
# them for a signal it raised
apply_patch "$SRC" "$HERE/alertable-sleeps.patch"
# each clone of a warm parent compiles into a shared pool of its own
apply_patch "$SRC" "$HERE/clone-shared-pool.patch"
# a budget for all interpreters' memory together, and no write through a null
# pointer when an interpreter cannot be made
apply_patch "$SRC" "$HERE/process-heap-budget.patch"
# an op tree's count changes atomically, without the process-wide op mutex
apply_patch "$SRC" "$HERE/op-counts-atomic.patch"
# no walk over a sub's shared op tree while the symbol table is torn down
apply_patch "$SRC" "$HERE/shared-op-trees-at-destruction.patch"
# a stream asks whether its descriptor seeks when it first seeks, and a
# stream duplicated over the same descriptor takes the original's answers
apply_patch "$SRC" "$HERE/stream-status-when-needed.patch"
# a clone's pointer table sized for its parent at once
apply_patch "$SRC" "$HERE/clone-table-sized.patch"
# interpreters keep their memory pools, reset, in a store for the next ones
apply_patch "$SRC" "$HERE/pools-kept-for-reuse.patch"
# a child process starts suspended while a host asks to see it first (to put
# it into a job before it can start programs of its own)
apply_patch "$SRC" "$HERE/children-start-suspended.patch"
# a clone's destruction leaves its values to go with its memory pools
apply_patch "$SRC" "$HERE/destruct-release-whole.patch"
