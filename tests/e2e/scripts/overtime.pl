# Runs past any time limit in the way the query names
# (overtime.pl?WAY+MARK+PERL, PERL being perl.exe for the ways that start a
# command). Whatever comes after the endless part must never run.
use strict;
use warnings;

my ($way, $mark, $perl) = map { s/%([0-9A-Fa-f]{2})/chr hex $1/ger } split /\+/, $ENV{QUERY_STRING} // '';
my $forever = 'sleep 600';

my %ways = (
    loop  => sub { my $n = 0; $n++ while 1 },
    eval  => sub { eval { 1 while 1 }; print STDERR "$mark the eval caught the stop\n" },
    sleep => sub { sleep 600 },
    pause => sub { sleep },
    pipe  => sub {
        open my $child, '-|', $perl, '-e', $forever or die "no pipe: $!";
        my $line = <$child>;
    },
    system   => sub { system $perl, '-e', $forever },
    # A command that starts a program of its own and ends: the program
    # (named by the mark) must end with the script.
    grandchild => sub {
        system qq{cmd /c start "" /b "$perl" -e "$forever" $mark};
        1 while 1;
    },
    backticks => sub { my $out = `"$perl" -e "$forever"` },
    # Standard input that never ends: the client sends part of the body and
    # waits; the read comes back at the server's time-out.
    read  => sub { my $line = <STDIN> },
    # Output already sent stands.
    sent  => sub { $| = 1; print "Content-Type: text/plain\n\nsent $mark\n"; 1 while 1 },
    # Waits in Perl's own code: select's sleep (30 s, and one too long for
    # a timer), Win32::Sleep, a socket's accept, readline and select, and a
    # lock another handle holds.
    select_30 => sub { select undef, undef, undef, 30 },
    select_1e9 => sub { select undef, undef, undef, 1e9 },
    win32_sleep => sub { require Win32; Win32::Sleep(600_000) },
    accept => sub { my $listener = listener(); $listener->accept },
    socket_read => sub { my $peer = connected_pair(); my $line = <$peer> },
    socket_select => sub {
        my $peer = connected_pair();
        my $readable = '';
        vec($readable, fileno($peer), 1) = 1;
        select $readable, undef, undef, 600;
    },
    flock => sub {
        require Fcntl;
        require File::Temp;
        my ($holder, $name) = File::Temp::tempfile();
        flock $holder, Fcntl::LOCK_EX() or die "no first lock: $!";
        open my $waiter, '+<', $name or die "no second handle: $!";
        flock $waiter, Fcntl::LOCK_EX();
    },
    end   => sub { eval 'END { 1 while 1 } 1' or die $@ },
    destroy => sub { our $object = bless {}, 'Endless' },
);

sub Endless::DESTROY { 1 while 1 }

sub listener {
    require IO::Socket::INET;
    IO::Socket::INET->new(Listen => 1, LocalAddr => '127.0.0.1', LocalPort => 0) or die "no listener: $@";
}

# The accepted end of a connection whose other end never writes.
our $client;
sub connected_pair {
    my $listener = listener();
    $client = IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => $listener->sockport)
        or die "no connection: $@";
    $listener->accept or die "no accept: $!";
}

BEGIN { 1 while ($ENV{QUERY_STRING} // '') =~ /^begin\b/ }

my $run = $ways{$way} or die "no such way: $way\n";
$run->();
print STDERR "$mark went on after the endless part\n";
print "Content-Type: text/plain\n\nafter $mark\n";
