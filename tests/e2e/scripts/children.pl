# Children and threads, in the way the query names: children.pl?WAY+MARK.
use strict;
use warnings;

my ($way, $mark) = split /\+/, $ENV{QUERY_STRING} // '';

$| = 1;
print "Content-Type: text/plain\n\n";

my %ways = (
    # $^X is Perl, so a script can run Perl.
    caret_x => sub {
        print "caret x: $^X\n";
        print "exists: ", (-f $^X ? 'yes' : 'no'), "\n";
        my $out = `"$^X" -e "print 6 * 7"`;
        print "ran: $out\n";
        my $status = system $^X, '-e', 'exit 3';
        print "system: ", $status >> 8, "\n";
    },
    # A child sees the CGI variables and what the script set or changed.
    environment => sub {
        $ENV{SET_BY_SCRIPT} = "set $mark";
        $ENV{HTTP_X_CHANGED} = 'changed by the script';
        my $names = 'QUERY_STRING REQUEST_METHOD SCRIPT_NAME SERVER_PROTOCOL HTTP_X_TEST HTTP_X_CHANGED SET_BY_SCRIPT';
        my $code = 'print map { qq($_=) . ($ENV{$_} // q(none)) . qq(\n) } @ARGV';
        print "backticks:\n", `"$^X" -e "$code" $names`;
        open my $pipe, '-|', $^X, '-e', $code, split / /, $names or die "pipe: $!";
        print "pipe:\n", <$pipe>;
        close $pipe;
        # system's child writes what it sees to a file of its own.
        require File::Temp;
        my ($fh, $seen) = File::Temp::tempfile();
        close $fh;
        system $^X, '-e', 'open STDOUT, q(>), shift or die; ' . $code, $seen, split / /, $names;
        open my $in, '<', $seen or die "$seen: $!";
        print "system:\n", <$in>;
        close $in;
        unlink $seen;
    },
    # Threads are refused with an error the script can catch.
    threads => sub {
        require threads;
        print "tid: ", threads->tid, "\n";
        for my $way (qw(create new)) {
            my $ok = eval { threads->$way(sub { print "in a thread ", uc $mark, "\n" })->join; 1 };
            print $ok ? "threads ran\n" : "refused: $@";
        }
        print "after\n";
    },
);

my $action = $ways{$way} or die "no such way: $way\n";
$action->();
