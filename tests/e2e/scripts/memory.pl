# Takes memory in the way the query names:
#   memory.pl?take+N  holds N strings of 1 MB each, then answers "took N MB"
#   memory.pl?grow    grows one string without bound (never answers)
use strict;
use warnings;

my ($way, $megabytes) = split /\+/, ($ENV{QUERY_STRING} // ''), 2;
if ($way eq 'take') {
    my @held;
    push @held, 'x' x (1024 * 1024) for 1 .. $megabytes;
    print "Content-Type: text/plain\n\ntook ", scalar(@held), " MB\n";
} elsif ($way eq 'grow') {
    my $text = '';
    $text .= 'y' x (1024 * 1024) while 1;
    print "Content-Type: text/plain\n\nstill here\n";
} else {
    die "unknown way '$way'\n";
}
