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
