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
    backticks => sub { my $out = `"$perl" -e "$forever"` },
    # Standard input that never ends: the client sends part of the body and
    # waits; the read comes back at the server's time-out.
    read  => sub { my $line = <STDIN> },
    # Output already sent stands.
    sent  => sub { $| = 1; print "Content-Type: text/plain\n\nsent $mark\n"; 1 while 1 },
    end   => sub { eval 'END { 1 while 1 } 1' or die $@ },
    destroy => sub { our $object = bless {}, 'Endless' },
);

sub Endless::DESTROY { 1 while 1 }

BEGIN { 1 while ($ENV{QUERY_STRING} // '') =~ /^begin\b/ }

my $run = $ways{$way} or die "no such way: $way\n";
$run->();
print STDERR "$mark went on after the endless part\n";
print "Content-Type: text/plain\n\nafter $mark\n";
