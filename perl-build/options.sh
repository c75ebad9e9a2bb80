# Build options of the project's Perl (sourced by build.sh; part of the cache key).
#
# MULTIPLICITY + PERL_IMPLICIT_SYS give perl_alloc_override and replaceable
# host tables; interpreter threads (useithreads, set through config.sh, which
# then defines USE_ITHREADS in config.h) keep the current interpreter per
# thread, so that many requests can run interpreters at once.
# PERL_DISABLE_PMC: require does not probe for a compiled .pmc beside every
# .pm it loads.
TARGET=i686-w64-mingw32
CC="$TARGET-gcc"
BUILDOPT="-DPERL_TEXTMODE_SCRIPTS -DMULTIPLICITY -DPERL_IMPLICIT_SYS -DUSE_PERLIO -DPERL_DISABLE_PMC -D__USE_MINGW_ANSI_STDIO -fwrapv -fno-strict-aliasing -mms-bitfields"
ARCHNAME=MSWin32-x86-multi-thread
LIBFILES="-lmoldname -lkernel32 -luser32 -lgdi32 -lwinspool -lcomdlg32 -ladvapi32 -lshell32 -lole32 -loleaut32 -lnetapi32 -luuid -lws2_32 -lmpr -lwinmm -lversion -lodbc32 -lodbccp32 -lcomctl32"
OPTIMIZE=-O2
PERL_SOURCE_PACKAGE=perl
PERL_SOURCE_VERSION=5.36.0
