# Takes memory in the way the query names:
#   memory.pl?take+N  holds N strings of 1 MB each, then answers "took N MB"
#   memory.pl?grow    grows one string without bound (never answers)
#   memory.pl?hold+N+FOLDER  takes N MB as "take" does, then puts a file of
#                     its own into FOLDER (URL-encoded) and holds the memory
#                     until a file named "release" is there, then answers
#                     "held N MB"
#   memory.pl?pid     answers the server's process id ($$)
use strict;
use warnings;

my ($way, $megabytes, $folder) = split /\+/, ($ENV{QUERY_STRING} // ''), 3;
if ($way eq 'take') {
    my @held;
    push @held, 'x' x (1024 * 1024) for 1 .. $megabytes;
    print "Content-Type: text/plain\n\ntook ", scalar(@held), " MB\n";
} elsif ($way eq 'hold') {
    $folder =~ s/%([0-9A-Fa-f]{2})/chr hex $1/ge;
    my @held;
    push @held, 'x' x (1024 * 1024) for 1 .. $megabytes;
    open my $mine, '>', "$folder/holder-$$-" . int(rand 1e9) or die "cannot write in $folder: $!\n";
    close $mine;
    for (1 .. 3000) {
        last if -e "$folder/release";
        select undef, undef, undef, 0.1;
    }
    -e "$folder/release" or die "never released\n";
    print "Content-Type: text/plain\n\nheld ", scalar(@held), " MB\n";
} elsif ($way eq 'pid') {
    print "Content-Type: text/plain\n\npid $$\n";
} elsif ($way eq 'grow') {
    my $text = '';
    $text .= 'y' x (1024 * 1024) while 1;
    print "Content-Type: text/plain\n\nstill here\n";
} else {
    die "unknown way '$way'\n";
}
