# Process calls in the way the query names: process.pl?WAY+PERL+FOLDER,
# PERL being perl.exe and FOLDER a folder for files the children write,
# each part URL-encoded.
use strict;
use warnings;
use POSIX ();

my ($way, $perl, $folder) = map { s/%([0-9A-Fa-f]{2})/chr hex $1/ger } split /\+/, $ENV{QUERY_STRING} // '';
my $file = "$folder\\$way.txt";
(my $child = $0) =~ s/[^\\\/]+$/write_file.pl/;

$| = 1;
print "Content-Type: text/plain\n\n";

my %ways = (
    exit         => sub { print "before\n"; exit 3 },
    exit_in_eval => sub { eval { print "in eval\n"; exit 3 }; print "after eval\n" },
    posix_exit   => sub { print "before\n"; POSIX::_exit(3) },
    exit_in_end  => sub { print "body\n"; eval 'END { POSIX::_exit(0) } 1' or die $@ },
    exit_in_destroy => sub { print "body\n"; our $quitter = bless {}, 'Quitter' },

    exec_string   => sub { refused(sub { exec qq{"$perl" "$child" "$file" ran} }) },
    exec_shell    => sub { refused(sub { exec qq{cmd /c echo ran > "$file"} }) },
    exec_list     => sub { refused(sub { exec $perl, $child, $file, 'ran' }) },
    exec_indirect => sub { refused(sub { exec { $perl } 'perl', $child, $file, 'ran' }) },
    fork          => sub { refused(sub { my $pid = fork; print "fork answered\n" }) },
    dump          => sub { refused(sub { CORE::dump() }) },
    dump_label    => sub { refused(sub { CORE::dump AGAIN; AGAIN: print "dumped\n" }) },

    backticks        => sub { my $out = `cmd /c echo hello`; print "out: $out"; print "status: $?\n" },
    backticks_status => sub { `cmd /c exit 5`; print "exit: ", $? >> 8, "\n" },
    system_list      => sub { my $r = system $perl, $child, $file, 'ran'; print "system: $r\n", slurp($file) },
    system_status    => sub { system 'cmd /c exit 4'; print "exit: ", $? >> 8, "\n" },
    # A command's own output goes where the script's STDOUT goes, in order
    # with the script's; its standard error does not.
    system_output => sub {
        $| = 0;
        print "before\n";
        system $perl, '-e', 'print STDERR qq{to stderr\n}; print qq{from the child\n}';
        print "after\n";
    },
    system_shell_output => sub { system 'cmd /c echo from a shell'; print "status: $?\n" },
    system_large_output => sub {
        system $perl, '-e', 'binmode STDOUT; print q{x} x 100_000, qq{\n}';
        print "after\n";
    },
    system_to_file => sub {
        open my $saved, '>&', \*STDOUT or die $!;
        open STDOUT, '>', $file or die $!;
        system $perl, '-e', 'print qq{into the file\n}';
        open STDOUT, '>&', $saved or die $!;
        print "file: ", slurp($file);
    },

    from_string => sub { open my $in, 'cmd /c echo from a pipe|' or die $!; print "read: ", <$in>; close $in },
    from_list   => sub {
        open my $in, '-|', $perl, '-e', 'print join "|", @ARGV', 'a b', 'say "hi"', 'back\\slash', 'end\\' or die $!;
        print "read: ", <$in>, "\n";
        close $in;
    },
    from_stderr => sub {
        open my $in, '-|', qq{"$perl" -e "print STDERR 'to stderr '; print 'to stdout'"} or die $!;
        print "read: ", <$in>, "\n";
    },
    close_status => sub { open my $in, '-|', 'cmd /c exit 3' or die $!; my @x = <$in>; close $in; print "exit: ", $? >> 8, "\n" },
    to_list   => sub { to_child(sub { open my $to, '|-', $perl, $child, $file or die $!; $to }) },
    to_string => sub { to_child(sub { open my $to, '|-', qq{"$perl" "$child" "$file"} or die $!; $to }) },

    # A write pipe's command writes its output where the script's STDOUT
    # goes, in order with the script's, and its errors to the error log.
    to_sorting_list => sub {
        print "before\n";
        open my $to, '|-', $perl, '-e', 'print sort <STDIN>; print STDERR qq{sorted\n}' or die $!;
        print $to "b\na\n";
        close $to;
        print "after\n";
    },
    to_sorting_string => sub {
        print "before\n";
        open TO, qq{| "$perl" -e "print sort <STDIN>"} or die $!;
        print TO "d\nc\n";
        close TO;
        print "after\n";
    },
    # A command that echoes what it reads as it reads it: a megabyte through
    # it while its output is relayed, never both sides waiting.
    to_echoing => sub {
        open my $to, '|-', $perl, '-e', 'binmode STDIN; binmode STDOUT; $| = 1; print while <STDIN>' or die $!;
        binmode $to;
        print $to 'y' x 1000, "\n" for 1 .. 1000;
        close $to;
        print "after\n";
    },
    # alarm with a handler that dies ends the wait for a command, as it
    # does under perl.exe.
    alarm_system    => sub { alarmed(sub { system $perl, '-e', 'sleep 4' }) },
    alarm_backticks => sub { alarmed(sub { my $out = `"$perl" -e "sleep 4"` }) },
    alarm_pipe_read => sub {
        alarmed(sub { open my $from, '-|', $perl, '-e', 'sleep 4' or die $!; my $line = <$from> });
    },

    pipe => sub { pipe my $r, my $w or die $!; print $w "through a pipe\n"; close $w; print "read: ", scalar <$r> },
    dup_stdout => sub {
        open my $out, '>&STDOUT' or die $!;
        print $out "through a copy of STDOUT\n";
        close $out;
        print "after the copy\n";
    },
    dup_stderr => sub {
        open my $err, '>&STDERR' or die $!;
        print $err "through a copy of STDERR $folder\n";
        close $err;
        print "done\n";
    },
    left_open => sub {
        open my $to, '|-', $perl, $child, $file or die $!;
        print $to "the child reads to the end\n";
        open my $log, '>', "$folder\\left.txt" or die $!;
        print $log "buffered, never closed\n";
        pipe my $r, my $w or die $!;
        our @kept = ($to, $log, $r, $w);
        print "left open\n";
    },
);

sub refused {
    my ($call) = @_;
    eval { $call->(); 1 } and return print "not refused\n";
    print "refused: $@";
    print -e $file ? "the command ran\n" : "the command did not run\n";
}

sub alarmed {
    my ($wait) = @_;
    my $done = eval {
        local $SIG{ALRM} = sub { die "alarm\n" };
        alarm 2;
        $wait->();
        alarm 0;
        1;
    };
    print $done ? "not interrupted\n" : "interrupted: $@";
}

sub to_child {
    my ($open) = @_;
    my $to = $open->();
    print $to "written to a child\n";
    close $to;
    print "exit: $?\n", slurp($file);
}

sub slurp {
    open my $f, '<', shift or return "no file\n";
    local $/;
    return <$f>;
}

package Quitter;
sub DESTROY { POSIX::_exit(0) }

package main;
my $action = $ways{$way} or die "no such way: $way\n";
$action->();
