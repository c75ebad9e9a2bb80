# Starts PROGRAM, which at once starts a program of its own, three times in
# the way the query names (starts_programs.pl?WAY+MARK+PROGRAM; MARK names
# the programs started), then runs until it is stopped: every program
# started, and every program those started, must end with it.
use strict;
use warnings;

my ($way, $mark, $program) = map { s/%([0-9A-Fa-f]{2})/chr hex $1/ger } split /\+/, $ENV{QUERY_STRING} // '';

my %ways = (
    system_nowait => sub { system 1, $program, $mark },
    system        => sub { system $program, $mark },
    system_string => sub { system qq{"$program" $mark} },
    backticks     => sub { my $out = `"$program" $mark` },
    pipe_list     => sub { open my $pipe, '-|', $program, $mark or die "no pipe: $!"; my @rest = <$pipe> },
    pipe_string   => sub { open my $pipe, qq{"$program" $mark |} or die "no pipe: $!"; my @rest = <$pipe> },
    write_pipe    => sub { open my $pipe, '|-', $program, $mark or die "no pipe: $!"; close $pipe },
    win32_spawn   => sub {
        require Win32;
        Win32::Spawn($program, qq{"$program" $mark}, my $pid) or die "no spawn: $^E";
    },
);

my $start = $ways{$way} or die "no such way: $way\n";
$start->() for 1 .. 3;
1 while 1;
