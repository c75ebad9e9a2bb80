#!/usr/bin/perl
# Builds Perl's library tree for the target into $OUT/lib:
#
#   --core        the pure-Perl modules of the source tree and of every
#                 cpan/, dist/ and ext/ distribution, and the compiled (XS)
#                 extensions, each linked as a DLL against Perl56.dll
#   --ext DIR...  only the given distributions (e.g. one from a Debian source
#                 package), built the same way
#
# No Makefiles are generated. Each distribution's Makefile.PL runs under the
# host perl with the target's Config, $^O set to MSWin32, and WriteMakefile
# replaced by a stub that records its arguments; the sources are then
# compiled and installed from those arguments directly. Every distribution is
# built in a child process of its own (its Makefile.PL may change the working
# directory, %ENV or $^O), several at once.
#
# Environment: SRC (the prepared source tree), OUT, TARGET, BUILDOPT,
# OPTIMIZE, LIBFILES. Instead of SRC, PERL_KIT may name a finished Perl build
# (its include/, libperl56.a and xs-kit/: the target's Config for the
# Makefile.PL, the typemap and xsubpp) for --ext builds after the source
# tree is gone; the logs then go to EXT_LOGS.
use strict;
use warnings;
use Cwd qw(abs_path getcwd);
use File::Basename qw(dirname basename);
use File::Copy qw(copy);
use File::Find ();
use File::Path qw(make_path);
use Getopt::Long;
use POSIX ();

my $jobs = 1;
my ($core, @ext_dirs);
GetOptions('j=i' => \$jobs, 'core' => \$core, 'ext=s{1,}' => \@ext_dirs)
    or die "usage: $0 [-j N] (--core | --ext DIR...)\n";
my $KIT  = $ENV{PERL_KIT};
my $SRC  = $KIT ? undef : ($ENV{SRC} or die "SRC (or PERL_KIT) is not set\n");
die "--core needs the source tree (SRC)\n" if $KIT && $core;
my $OUT  = $ENV{OUT} or die "OUT is not set\n";
my $LIB  = "$OUT/lib";
my $CC   = "$ENV{TARGET}-gcc";
my $TCFG = $KIT ? "$KIT/xs-kit/tcfg" : "$SRC/win32/tcfg";
my $LOGS = $KIT ? ($ENV{EXT_LOGS} or die "EXT_LOGS is not set\n") : "$SRC/ext-logs";
my $PARSEXS = $KIT ? "$KIT/xs-kit/ParseXS" : "$SRC/dist/ExtUtils-ParseXS/lib";
my $LIBPERL = $KIT ? "$KIT/libperl56.a" : "$SRC/win32/libperl56.a";
my @PERL_INC = $KIT ? ("-I$KIT/include") : ("-I$SRC/win32/include", "-I$SRC/win32", "-I$SRC");
make_path($LIB, $LOGS);

# Distributions left out, each for a reason (README lists them). Every other
# distribution of cpan/, dist/ and ext/ must build: a failure fails the build.
my %skip = map { $_ => 1 } (
    # other systems only
    qw(Amiga-ARexx Amiga-Exec VMS-DCLsym VMS-Filespec VMS-Stdio),
    # bindings of Unix libraries or calls that Windows does not have: the
    # gdbm, ndbm, dbm and Berkeley DB libraries, System V IPC, syslog,
    # nl_langinfo, mmap
    qw(GDBM_File NDBM_File ODBM_File DB_File IPC-SysV Sys-Syslog I18N-Langinfo PerlIO-mmap),
    # tests of Perl's own XS interface, not modules
    qw(XS-APItest XS-Typemap),
    # inside Perl56.dll, or made by configure.sh
    qw(Win32CORE DynaLoader XSLoader),
);

my $PPPORT = $KIT ? "$LOGS/ppport" : "$SRC/ext-ppport";
my @typemap_base = ($KIT ? "$KIT/xs-kit/typemap" : "$SRC/lib/ExtUtils/typemap");
my $XSUBPP = "$PARSEXS/ExtUtils/xsubpp";

main();

sub main {
    make_ppport();
    my @dirs;
    if ($core) {
        copy_source_lib();
        @dirs = grep { -d $_ && !$skip{basename($_)} } map { glob("$SRC/$_/*") } qw(cpan dist ext);
    } else {
        @dirs = map { abs_path($_) } @ext_dirs;
    }
    my %failed = run_parallel(\@dirs);
    my @failed = sort keys %failed;
    for my $d (@failed) {
        print STDERR "---- $d (log: $LOGS/$d.log) ----\n", tail("$LOGS/$d.log", 30);
    }
    die "not built: @failed\n" if @failed;
}

sub tail {
    my ($file, $n) = @_;
    open my $fh, '<', $file or return "";
    my @l = <$fh>;
    return join '', @l[($#l - $n + 1 < 0 ? 0 : $#l - $n + 1) .. $#l];
}

# One ppport.h for every distribution that asks for it (-DUSE_PPPORT_H).
sub make_ppport {
    make_path($PPPORT);
    system($^X, '-MDevel::PPPort', '-e', "Devel::PPPort::WriteFile('$PPPORT/ppport.h')") == 0
        or die "could not write ppport.h\n";
}

# lib/ of the source tree: the core pure-Perl modules, the target's Config,
# DynaLoader/XSLoader and the Unicode tables; and perldiag.pod.
sub copy_source_lib {
    File::Find::find({ no_chdir => 1, wanted => sub {
        return unless -f $_ && /\.(pm|pl|pod)$/;
        my $rel = substr($File::Find::name, length("$SRC/lib/"));
        return if $rel =~ m{^unicore/(TestProp\.pl|uni_keywords\.pl)$};
        return if $rel =~ /\.pod$/ && $rel !~ m{^(Config|unicore/)};
        install_file($File::Find::name, "$LIB/$rel");
    } }, "$SRC/lib");
    # The text of Perl's warnings and errors, where diagnostics.pm (use
    # diagnostics, splain) looks for it: privlib's pods folder.
    install_file("$SRC/pod/perldiag.pod", "$LIB/pods/perldiag.pod");
}

sub install_file {
    my ($from, $to) = @_;
    make_path(dirname($to));
    copy($from, $to) or die "copy $from -> $to: $!\n";
}

sub run_parallel {
    my ($dirs) = @_;
    my (%running, %failed);
    my @queue = @$dirs;
    while (@queue || %running) {
        while (@queue && keys(%running) < $jobs) {
            my $dir = shift @queue;
            my $pid = fork() // die "fork: $!\n";
            if ($pid == 0) {
                my $name = basename($dir);
                open STDOUT, '>', "$LOGS/$name.log" or die;
                open STDERR, '>&', \*STDOUT or die;
                my $ok = eval { build_dist($dir); 1 };
                print STDERR $@ unless $ok;
                POSIX::_exit($ok ? 0 : 1);
            }
            $running{$pid} = basename($dir);
        }
        my $pid = wait();
        last if $pid < 0;
        my $name = delete $running{$pid};
        $failed{$name} = 1 if $? != 0;
    }
    return %failed;
}

# ---------------------------------------------------------------------------
# One distribution (in a child process).

sub build_dist {
    my ($dir) = @_;
    chdir $dir or die "chdir $dir: $!\n";
    prepare_special($dir);
    my $args = capture_args($dir);
    build_from_args($dir, $args);
    # Sub-distributions (Encode/Byte, ...): MakeMaker's DIR, or every
    # subfolder with a Makefile.PL.
    my @subs = $args->{DIR} ? @{ $args->{DIR} } : grep { -f "$_/Makefile.PL" } glob('*');
    for my $sub (@subs) {
        next if $sub eq 't' || !-d "$dir/$sub";
        # The sub-distribution runs in a child of its own, like its parent.
        my $pid = fork() // die "fork: $!\n";
        if ($pid == 0) {
            my $ok = eval { build_dist("$dir/$sub"); 1 };
            print STDERR $@ unless $ok;
            POSIX::_exit($ok ? 0 : 1);
        }
        waitpid($pid, 0);
        die "sub-distribution $sub failed\n" if $?;
    }
}

# Per-distribution preparations that their Makefiles would otherwise do.
sub prepare_special {
    my ($dir) = @_;
    my $name = basename($dir);
    unlink 'xdefine' if $name eq 'Time-HiRes';    # stale configure result
    # Pod::Functions' table is made from perlfunc.pod by its Makefile's own rule.
    if ($name eq 'Pod-Functions') {
        run($^X, 'Functions_pm.PL', "$SRC/pod/perlfunc.pod");
    }
    if ($name eq 're') {
        copy("$SRC/regcomp.c", 're_comp.c') or die;
        copy("$SRC/regexec.c", 're_exec.c') or die;
        copy("$SRC/dquote.c", 'dquote.c') or die;
        copy("$SRC/invlist_inline.h", 'invlist_inline.h') or die;
    }
}

# Runs Makefile.PL under the target's view and returns WriteMakefile's
# arguments; for a distribution without Makefile.PL, the defaults that
# make_ext.pl would write.
sub capture_args {
    my ($dir) = @_;
    my $name = basename($dir);
    unless (-f 'Makefile.PL') {
        (my $module = $name) =~ s/-/::/g;
        (my $path = $module) =~ s{::}{/}g;
        my $leaf = (split m{/}, $path)[-1];
        my $from = -f "lib/$path.pm" ? "lib/$path.pm" : "$leaf.pm";
        return { NAME => $module, VERSION_FROM => $from };
    }
    my $out = "$LOGS/$name.args";
    my $code = <<'PERL';
# File::Spec and friends are loaded first, so that paths stay Unix paths on
# this machine; only what Makefile.PL asks of $^O sees the target.
BEGIN { require File::Spec; require File::Copy; require File::Basename; require Cwd; }
BEGIN { $^O = 'MSWin32'; $ENV{PERL_CORE} = 1; }
use ExtUtils::MakeMaker ();
use Data::Dumper;
our %ARGS;
# Makefile.PLs that copy files with File::Copy reach Win32::CopyFile under
# the faked $^O; give them a plain byte copy.
sub Win32::CopyFile {
    my ($from, $to) = @_;
    open my $in, '<:raw', $from or return 0;
    open my $out, '>:raw', $to or return 0;
    local $/; print {$out} scalar <$in>;
    return close $out;
}
{
    no warnings 'redefine';
    *ExtUtils::MakeMaker::WriteMakefile = sub { %ARGS = @_; };
}
@ARGV = ('PERL_CORE=1');
open my $saved, '>&', \*STDOUT;
open STDOUT, '>&', \*STDERR;
do './Makefile.PL';
die $@ if $@;
# Arguments a Makefile.PL computes in its CONFIGURE code are WriteMakefile's
# too (MakeMaker merges them).
%ARGS = (%ARGS, %{ $ARGS{CONFIGURE}->() }) if ref $ARGS{CONFIGURE} eq 'CODE';
# The object files as MakeMaker's init_dirscan finds them: those of C when
# it is given, else of every .c and .xs in the folder (and XS's targets).
my %c;
%c = map { $_ => 1 } grep { /\.c$/ } values %{ $ARGS{XS} } if $ARGS{XS} && !$ARGS{C};
$c{ s/\.xs$/.c/r } = 1 for glob('*.xs');
$c{$_} = 1 for grep { !/perlmain\.c$/ } glob('*.c');
my @c_files = $ARGS{C} ? @{ $ARGS{C} } : sort keys %c;
my %extra = (O_FILES => [ sort map { s/\.c$/.o/r } @c_files ]);
# Generated sources and object lists of distributions that build them in
# their MY:: hooks (Encode and its tables).
if (defined &MY::post_initialize || defined &MY::postamble) {
    my $self = bless { %ARGS, OBJ_EXT => '.o', O_FILES => [ @{ $extra{O_FILES} } ],
                       PERL_CORE => 1, BASEEXT => (split /::/, $ARGS{NAME})[-1] }, 'MY';
    $self->post_initialize if defined &MY::post_initialize;
    $extra{postamble} = $self->postamble if defined &MY::postamble;
    $extra{O_FILES} = $self->{O_FILES};
    $extra{XS} = $self->{XS} if $self->{XS};
}
open STDOUT, '>&', $saved;
local $Data::Dumper::Sortkeys = 1;
local $Data::Dumper::Deparse = 0;
delete @ARGS{grep { ref $ARGS{$_} eq 'CODE' } keys %ARGS};
print Data::Dumper->Dump([{ %ARGS, _extra => \%extra }], ['args']);
PERL
    open my $fh, '-|', $^X, "-I$TCFG", '-e', $code or die "perl: $!\n";
    local $/;
    my $dump = <$fh>;
    close $fh or die "Makefile.PL of $name failed\n";
    my $args;
    eval $dump;    ## no critic (eval) -- our own Data::Dumper output
    die "no arguments captured for $name: $@\n" unless $args;
    return $args;
}

sub version_of {
    my ($args) = @_;
    return $args->{VERSION} if defined $args->{VERSION};
    my $from = $args->{VERSION_FROM} or return '0';
    require ExtUtils::MM_Unix;
    return ExtUtils::MM_Unix->parse_version($from);
}

sub build_from_args {
    my ($dir, $args) = @_;
    my $name = $args->{NAME} or die "no NAME\n";
    my @path = split /::/, $name;
    my $base = $path[-1];
    run_pl_files($args);
    run_generators($args);
    install_pm($args, \@path);
    install_ready_constants(\@path);
    my @xs = xs_files($args);
    # Devel::PPPort is a pure-Perl module; its XS part (RealPPPort) only
    # serves its own tests.
    return if $name eq 'Devel::PPPort';
    return unless @xs;
    my $version = version_of($args);
    my @objects = compile_xs($args, \@xs, $version);
    my $dll_dir = "$LIB/auto/" . join('/', @path);
    make_path($dll_dir);
    my @libs = map { split ' ' } (ref $args->{LIBS} ? @{ $args->{LIBS} } : ($args->{LIBS} // ()));
    @libs = grep { /^-l/ } @libs;
    # The C runtime keeps one locale for the process: the module's
    # setlocale calls (its own and the C library code's linked into it) go
    # to Perl56.dll's, which runs every one of the process under one lock.
    # (-u: the C library's objects come after libperl56.a on the line, so
    # its import of the wrappers is asked for first.)
    my @serial_locale = ('-Wl,--wrap=setlocale', '-Wl,--wrap=_wsetlocale',
                         '-Wl,-u,___wrap_setlocale', '-Wl,-u,___wrap__wsetlocale');
    run($CC, '-shared', '-s', '-static-libgcc', @serial_locale, '-o', "$dll_dir/$base.dll", @objects,
        $LIBPERL, @libs, split(' ', $ENV{LIBFILES}));
    my @dlls = `$ENV{TARGET}-objdump -p $dll_dir/$base.dll`;
    my @bad = grep { /DLL Name: (libgcc|libstdc|libwinpthread)/ } @dlls;
    die "$base.dll imports a runtime DLL: @bad" if @bad;
    my @unlocked = grep { /^\s+[0-9a-f]+\s+\d+\s+_?w?setlocale$/ } @dlls;
    die "$base.dll imports the C runtime's setlocale: @unlocked" if @unlocked;
}

# PL_FILES (Errno_pm.PL, lib_pm.PL, ...) run with the target's view; $0 is
# the .PL's name because some derive their output name from it.
sub run_pl_files {
    my ($args) = @_;
    my $pl = $args->{PL_FILES} or return;
    for my $script (sort keys %$pl) {
        my @targets = ref $pl->{$script} ? @{ $pl->{$script} } : ($pl->{$script});
        for my $target (@targets) {
            next unless $target =~ /\.p[ml]$/;    # modules only, not scripts
            run($^X, "-I$TCFG", '-e',
                # File::Spec is loaded first, so that paths stay Unix paths
                'BEGIN { require File::Spec; $^O = "MSWin32" } $0 = shift; do "./$0"; die $@ if $@;',
                $script, $target);
        }
    }
}

# enc2xs table sources that Encode's postamble would make.
sub run_generators {
    my ($args) = @_;
    my $post = $args->{_extra}{postamble} or return;
    # a rule "<table>.c : ... [continued lines]" whose command runs enc2xs
    while ($post =~ /^(\S+\.c)\s*:(?:[^\n]*\\\n)*[^\n]*\n\t\$\(PERL\)[^\n]*?(\S*enc2xs)\s+(.*?)\s+-o\s+\$\@\s+-f\s+(\S+)/mg) {
        my ($c, $enc2xs, $opts, $fnm) = ($1, $2, $3, $4);
        my @opts = map { s/"//gr } split ' ', $opts;
        $enc2xs =~ s{\\}{/}g;
        $fnm =~ s{\\}{/}g;
        # The file lists were written with the target's path separator.
        { local @ARGV = ($fnm); local $^I = ''; while (<>) { s{\\}{/}g; print; } }
        run($^X, $enc2xs, @opts, '-o', $c, '-f', $fnm);
    }
}

sub xs_files {
    my ($args) = @_;
    if (my $xs = $args->{_extra}{XS} || $args->{XS}) {
        return sort keys %$xs if ref $xs eq 'HASH' && %$xs;
    }
    return sort glob('*.xs');
}

sub compile_xs {
    my ($args, $xs, $version) = @_;
    my @typemaps = (@typemap_base, (-f 'typemap' ? ('typemap') : ()),
                    map { abs_path($_) // $_ } @{ $args->{TYPEMAPS} || [] });
    my @objs = object_list($args, $xs);
    # Only the XS files whose objects are linked.
    my %linked = map { $_ => 1 } @objs;
    for my $x (grep { $linked{ s/\.xs$/.o/r } } @$xs) {
        (my $c = $x) =~ s/\.xs$/.c/;
        my @cmd = ($^X, "-I$PARSEXS", $XSUBPP, '-noprototypes',
                   map({ ('-typemap', abs_path($_) // $_) } @typemaps), $x);
        my $code = `@{[ map { quotemeta } @cmd ]}`;
        die "xsubpp $x failed\n" if $? || !length $code;
        open my $fh, '>', $c or die;
        print $fh $code;
        close $fh;
    }
    my @inc = map { split ' ' } ($args->{INC} // ());
    my @def = map { split ' ' } ($args->{DEFINE} // ());
    push @def, socket_defines() if $args->{NAME} eq 'Socket';
    my @flags = ('-c', '-I.', "-I$PPPORT", @PERL_INC,
                 '-DWIN32', split(' ', $ENV{BUILDOPT}), split(' ', $ENV{OPTIMIZE}),
                 qq{-DVERSION="$version"}, qq{-DXS_VERSION="$version"}, @def, @inc);
    my @pids;
    for my $o (@objs) {
        (my $c = $o) =~ s/\.o$/.c/;
        die "no source for $o\n" unless -f $c;
        run($CC, @flags, '-o', $o, $c);
    }
    return @objs;
}

# Socket's Makefile.PL finds these by linking probe programs, which finds
# nothing in this capture mode; the target (ws2_32) has them.
sub socket_defines {
    return qw(-D_WIN32_WINNT=0x0502 -DHAS_GETADDRINFO -DHAS_GETNAMEINFO -DHAS_GAI_STRERROR
              -DHAS_INETNTOP -DHAS_INETPTON);
}

# As MakeMaker: OBJECT, where '$(O_FILES)' means the objects of the C files
# (IO: poll.c too), else those objects with XSMULTI, else <BASEEXT>.o (so
# DBI links DBI.o only: its Perl.xs is a test driver).
sub object_list {
    my ($args, $xs) = @_;
    my $object = $args->{OBJECT};
    return @{ $args->{_extra}{O_FILES} }
        if $args->{NAME} eq 'Encode' || $args->{XSMULTI} || ($object // '') =~ /\$\(O_FILES\)/;
    if (defined $object) {
        my @o = map { s/\$\(OBJ_EXT\)/.o/gr } split ' ', $object;
        return map { s/\$\(BASEEXT\)/(split m{::}, $args->{NAME})[-1]/ger } @o;
    }
    return ((split m{::}, $args->{NAME})[-1] . '.o');
}

# .pm files: an explicit PM map, else lib/** and the top-level *.pm/*.pl
# (into the folder of the NAME's path), as MakeMaker's defaults do.
sub install_pm {
    my ($args, $path) = @_;
    my $libdir = join('/', @{$path}[0 .. $#$path - 1]);
    my $base = $path->[-1];
    my %map;
    if (my $pm = $args->{PM}) {
        %map = %$pm;
    } else {
        my @roots = grep { -d } @{ $args->{PMLIBDIRS} || ['lib', $base] };
        for my $root (@roots) {
            File::Find::find({ no_chdir => 1, wanted => sub {
                return unless -f $_ && /\.(pm|pl|pod)$/;
                my $rel = $root eq 'lib' ? substr($_, 4) : $_;
                $map{$_} = '$(INST_LIB)/' . ($root eq 'lib' ? $rel : ($libdir ? "$libdir/" : '') . $rel);
            } }, $root);
        }
        for my $f (glob('*.pm'), glob('*.pl')) {
            next if $f =~ /^(Makefile|Build|.*_pm)\.PL$/i || $f eq 'test.pl';
            $map{$f} = '$(INST_LIBDIR)/' . $f;
        }
    }
    for my $from (sort keys %map) {
        next unless -f $from && $from =~ /\.(pm|pl|pod)$/;
        my $to = $map{$from};
        $to =~ s/\$\((INST_LIB|INST_ARCHLIB)\)/$LIB/g;
        $to =~ s/\$\((INST_LIBDIR|INST_ARCHLIBDIR)\)/$LIB . ($libdir ? "\/$libdir" : '')/ge;
        $to =~ s/\$\(BASEEXT\)/$base/g;
        $to =~ s/\$\(FULLEXT\)/join('\/', @$path)/ge;
        next if $to =~ /\$\(/;    # man pages and other make-only targets
        install_file($from, $to);
    }
}

# Constants a distribution ships ready-made as Perl code for its module to
# require (Win32API::File's cFile.pc); MakeMaker would make them again by
# compiling and running a program on the target, and installs them beside
# the module.
sub install_ready_constants {
    my ($path) = @_;
    install_file($_, "$LIB/" . join('/', @$path) . "/$_") for glob('*.pc');
}

sub run {
    my @cmd = @_;
    print join(' ', @cmd), "\n";
    system(@cmd) == 0 or die "command failed ($?): @cmd[0..1] ...\n";
}
