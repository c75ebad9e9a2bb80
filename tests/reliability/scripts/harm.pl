# What a careless or hostile script does to the process it runs in, by
# harm.pl?id=ID&way=WAY; each must end only this request:
#   loop     runs until the time limit stops it
#   grow     takes memory until the memory limit stops it
#   deep     recurses in C (Data::Dumper without a depth limit) until the
#            stack overflows; with meet=N&folder=F it first waits until N
#            requests are in folder F at once (so that N workers overflow)
#   keep     takes 8 MB of strings and compiles a sub of 60,000 statements
#            (op trees), more than a worker keeps of either for its next
#            interpreter, and answers; meet=N&folder=F as for deep
#   kill     sends SIGKILL to its own process ($$ is the server's)
#   close    closes its standard input and error, then answers (the next
#            request must still have its own)
#   dump     asks Perl to dump core (CORE::dump), which dies
#   fault    reads through the made-up pointer 16 (an access violation)
#   select   waits in select for 1e9 seconds until the time limit stops it
#   accept   waits for a connection nobody makes until the time limit
#   spawn    starts a command that starts a program of its own, then loops
#            until the time limit ends it and both of them
#   pid      answers the server's process id ($$), for the check that the
#            process the faults ran in is the one that still serves
# Every way but close, keep and pid must end the script before it
# answers.
use strict;
use warnings;
use Data::Dumper;

my %query = map { split /=/, $_, 2 } split /&/, $ENV{QUERY_STRING} // '';
my ($id, $way) = @query{qw(id way)};
my %ways = (
    loop => sub { 1 while 1 },
    grow => sub { my $text = ''; $text .= 'y' x (1024 * 1024) while 1 },
    deep => sub {
        meet(@query{qw(meet folder)}) if $query{meet};
        my $nested = [];
        $nested = [$nested] for 1 .. 20_000;
        local $Data::Dumper::Maxrecurse = 0;
        local $Data::Dumper::Indent = 0;
        Dumper($nested);
    },
    keep => sub {
        meet(@query{qw(meet folder)}) if $query{meet};
        my @held = map { 'k' x 65536 } 1 .. 128;
        my $code = join '', map { "\$n += $_;\n" } 1 .. 60_000;
        eval "sub { my \$n; $code }" or die $@;
    },
    kill => sub { kill 9, $$ },
    close => sub { close STDIN; close STDERR },
    dump => sub { CORE::dump() },
    fault => sub { my $text = unpack 'p', pack 'L', 16 },
    select => sub { select undef, undef, undef, 1e9 },
    accept => sub {
        require IO::Socket::INET;
        my $listener = IO::Socket::INET->new(Listen => 1, LocalAddr => '127.0.0.1', LocalPort => 0) or die "$@\n";
        $listener->accept;
    },
    spawn => sub { system qq{cmd /c start "" /b "$^X" -e "sleep 600"}; 1 while 1 },
    pid => sub { print "Content-Type: text/plain\n\npid $$\n"; exit },
);
sub meet {
    my ($count, $folder) = @_;
    $folder =~ s/%([0-9A-Fa-f]{2})/chr hex $1/ge;
    open my $mine, '>', "$folder/$$-" . int(rand 1e9) or die "cannot write in $folder: $!\n";
    close $mine;
    for (1 .. 600) {
        opendir my $dir, $folder or die "cannot list $folder: $!\n";
        return if grep({ !/^\./ } readdir $dir) >= $count;
        select undef, undef, undef, 0.1;
    }
    die "only some of $count requests met in $folder\n";
}

my $harm = $ways{$way} or die "unknown way '$way'\n";
$harm->();
print "Content-Type: text/plain\n\nsurvived $way $id\n";
