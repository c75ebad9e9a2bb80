# Changes or reports process-wide state, as the query names
# (process_state.pl?WAY+MARK): a script may change any of it, and the next
# request must not see the change.
use strict;
use warnings;
use POSIX ();

my ($way, $mark) = split /\+/, $ENV{QUERY_STRING} // '';

sub page { print "Content-Type: text/plain\n\n", @_ }

my %ways = (
    close_stdin  => sub { close STDIN; page "closed $mark\n" },
    close_stdout => sub { close STDOUT },
    close_stderr => sub { close STDERR; page "closed $mark\n" },
    umask        => sub { umask 0277; page sprintf "umask %03o\n", umask },
    setlocale    => sub {
        my $set = POSIX::setlocale(POSIX::LC_ALL(), 'German_Germany.1252') // 'refused';
        use locale;
        page "set $set\nnow ", POSIX::setlocale(POSIX::LC_ALL()), "\n", sprintf("%.1f\n", 1.5);
    },
    # The script's current directory is its own: after chdir into a new
    # folder of its own (process_state.pl?relative_names+MARK+FOLDER), every
    # file operation on a relative name is on that folder's files.
    relative_names => sub {
        my $folder = (split /\+/, $ENV{QUERY_STRING})[2] =~ s/%([0-9A-Fa-f]{2})/chr hex $1/ger;
        mkdir "$folder\\$mark" or die "mkdir: $!";
        chdir "$folder\\$mark" or die "chdir: $!";
        for my $name (qw(one two three)) { open my $f, '>', $name or die "$name: $!"; close $f }
        require File::Spec;
        my @answers = (
            ['rel2abs',         lc File::Spec->rel2abs('one') eq lc "$folder\\$mark\\one" ? 1 : 0],
            ['-e one',          -e 'one' ? 1 : 0],
            ['lstat one',       scalar(() = lstat 'one')],
            ['-l one',          -l 'one' ? 1 : 0],
            ['glob',            join(',', sort glob '*')],
            ['unlink one',      unlink('one')],
            ['rename two',      rename('two', 'four') ? 1 : 0],
            ['chmod three',     chmod(0644, 'three')],
            ['utime three',     utime(undef, undef, 'three')],
            ['unlink the rest', unlink('three', 'four', 'five')],
            ['left',            join(',', glob '*')],
        );
        chdir '..';
        my $removed = rmdir $mark ? 1 : 0;
        page map("$_->[0]: $_->[1]\n", @answers), "rmdir: $removed\n";
    },
    report => sub {
        my $input = defined(sysread STDIN, my $body, 100) ? "input works" : "input fails: $!";
        print STDERR "$mark standard error works\n";
        use locale;
        page sprintf("umask %03o\n", umask), "locale ", POSIX::setlocale(POSIX::LC_ALL()), "\n",
            sprintf("%.1f\n", 1.5), "$input: $body\n";
    },
);
my $run = $ways{$way} or die "no such way: $way\n";
$run->();
