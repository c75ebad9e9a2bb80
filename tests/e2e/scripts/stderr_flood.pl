# Writes the megabytes the query names to standard error in numbered lines
# (stderr_flood.pl?MEGABYTES+MARK[+raw]), then a short page; with "raw" the
# lines end in LF alone, whatever layer STDERR had.
use strict;
use warnings;

my ($megabytes, $mark, $raw) = split /\+/, $ENV{QUERY_STRING} // '';
binmode STDERR if $raw;
my $filler = 'e' x 1000;
my $lines = $megabytes * 1024;
printf STDERR "%s %07d %s\n", $mark, $_, $filler for 1 .. $lines;
print "Content-Type: text/plain\n\n$mark wrote $lines lines\n";
