# Sends signals the way the query names: signals.pl?WAY, or
# signals.pl?child+PERL+SIGNAL for a signal to a child
# The script's own process is the server's; its children are its own.
use strict;
use warnings;

my ($way, $perl, $signal) = map { s/%([0-9A-Fa-f]{2})/chr hex $1/ger } split /\+/, $ENV{QUERY_STRING} // '';
$| = 1;

# Each of these signals the script's own process after a first line; a
# script that goes on prints a second.
my %to_itself = (
    kill_9          => sub { kill 9, $$ },
    kill_name       => sub { kill 'KILL', $$ },
    kill_sig_name   => sub { kill 'SIGKILL', $$ },
    hup             => sub { kill 'HUP', $$ },
    int             => sub { kill 'INT', $$ },
    term            => sub { kill 'TERM', $$ },
    break           => sub { kill 'BREAK', $$ },
    group           => sub { kill -9, $$ },
    group_name      => sub { kill '-KILL', $$ },
    negative_pid    => sub { kill 9, -$$ },
    group_and_pid   => sub { kill -9, -$$ },
    handled         => sub { $SIG{HUP} = sub { print "handled $_[0]\n" }; kill 'HUP', $$ },
    handled_term    => sub { $SIG{TERM} = sub { print "handled $_[0]\n" }; kill 'TERM', $$ },
    ignored         => sub { $SIG{TERM} = 'IGNORE'; print "ignored: ", kill('TERM', $$), "\n" },
    kill_with_a_handler => sub { local $SIG{KILL} = sub { print "never\n" }; kill 'KILL', $$ },
    zero            => sub { print "zero: ", kill(0, $$), "\n" },
    child_default   => sub { print "chld: ", kill('CHLD', $$), "\n" },
    # The lowest pid, whose negation does not fit an int: no process.
    lowest_pid      => sub { print "lowest: ", kill(9, -2147483648), kill(-9, -2147483648), "\n" },
);

if (my $send = $to_itself{$way}) {
    print "Content-Type: text/plain\n\nbefore\n";
    $send->();
    print "after\n";
} elsif ($way eq 'silent_kill') {
    kill 9, $$;
    print "Content-Type: text/plain\n\nafter\n";
} elsif ($way eq 'child') {
    # A child started by a pipe open: alive, then signalled, then gone.
    my $pid = open my $from, '-|', $perl, '-e', '$| = 1; print "ready\n"; sleep 120; print "not killed\n"'
        or die "cannot start the child: $!";
    my $ready = <$from>;
    my $alive = kill 0, $pid;
    my $killed = kill $signal, $pid;
    my @rest = <$from>;
    close $from;
    my $status = $?;
    print "Content-Type: text/plain\n\n";
    print "child said: $ready", "alive: $alive\n", "signalled: $killed\n", "then: @rest\n", "status: $status\n";
} else {
    die "unknown way '$way'\n";
}
