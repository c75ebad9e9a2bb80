# Builds Perl56.dll, perl.exe and the import library from the prepared
# source tree. Run in <src>/win32 with: make -r -f core.mk SRC=.. TOBRIN=<dir>
# BUILDOPT=... LIBFILES=... OPTIMIZE=...
CC      := i686-w64-mingw32-gcc
CXX     := i686-w64-mingw32-g++
# Every file's setlocale runs one at a time (serial-setlocale.h).
CFLAGS  := -I./include -I. -I.. -I$(TOBRIN) -include $(TOBRIN)/serial-setlocale.h \
	-DWIN32 -DPERLDLL -DPERL_CORE $(OPTIMIZE) $(BUILDOPT)
LDSTATIC := -static-libgcc -static-libstdc++

CORE_SRC := toke regcomp regexec op sv pp pp_ctl pp_sys pp_pack pp_hot gv perl \
	utf8 dump hv av builtin caretx deb doio doop dquote globals mro_core locale \
	keywords mathoms mg numeric pad perly pp_sort reentr run scope taint time64 \
	universal util perlio
CORE_OBJ := $(addprefix obj/,$(addsuffix .o,$(CORE_SRC)))
WIN_OBJ  := obj/win32.o obj/win32sck.o obj/win32thread.o obj/fcrypt.o \
	obj/DynaLoader.o obj/perllib.o obj/Win32CORE.o obj/accessors.o obj/clone-main.o \
	obj/numeric-radix.o obj/serial-setlocale.o obj/word-string-scans.o
# The C library's number formatting and parsing linked into Perl56.dll ask
# numeric-radix.c for the locale's decimal point, not the C runtime, and its
# setlocale calls go through serial-setlocale.c like Perl's own.
WRAP := -Wl,--wrap=localeconv -Wl,--wrap=setlocale

all: Perl56.dll perl.exe

obj/%.o: ../%.c | obj
	$(CC) -c $(CFLAGS) -o $@ $<
obj/%.o: %.c | obj
	$(CC) -c $(CFLAGS) -o $@ $<
obj/perllib.o: perllib.c | obj
	$(CC) -xc++ -c $(CFLAGS) -o $@ $<
obj/Win32CORE.o: ../ext/Win32CORE/Win32CORE.c | obj
	$(CC) -c $(CFLAGS) -UPERL_CORE -o $@ $<
obj/accessors.o: $(TOBRIN)/accessors.c | obj
	$(CC) -c $(CFLAGS) -o $@ $<
obj/clone-main.o: $(TOBRIN)/clone-main.c | obj
	$(CC) -c $(CFLAGS) -o $@ $<
obj/numeric-radix.o: $(TOBRIN)/numeric-radix.c | obj
	$(CC) -c $(CFLAGS) -o $@ $<
obj/serial-setlocale.o: $(TOBRIN)/serial-setlocale.c | obj
	$(CC) -c $(CFLAGS) -o $@ $<
# Linked ahead of the C runtime's import library: the DLL's calls to strlen,
# memchr and memcmp take these faster ones (see the file). Built as
# plain functions, not the compiler's builtins or its loop-to-call rewrites.
obj/word-string-scans.o: $(TOBRIN)/word-string-scans.c | obj
	$(CC) -c $(OPTIMIZE) -fno-builtin -fno-tree-loop-distribute-patterns -o $@ $<
obj/perlmain.o: runperl.c | obj
	$(CC) -c $(filter-out -DPERLDLL,$(CFLAGS)) -UPERLDLL -o $@ $<
obj:
	mkdir -p obj

Perl56.dll: $(CORE_OBJ) $(WIN_OBJ) perldll.exp
	$(CXX) -shared -s $(LDSTATIC) $(WRAP) -o $@ $(CORE_OBJ) $(WIN_OBJ) $(LIBFILES) perldll.exp

perl.exe: obj/perlmain.o Perl56.dll
	$(CXX) -mconsole -s $(LDSTATIC) -o $@ obj/perlmain.o libperl56.a $(LIBFILES)
