# A page of numbered lines of 100 bytes, each with the id: 2,000 lines
# (200,000 bytes) unless the query asks for another count (lines=N).
use strict;
my ($id) = ($ENV{QUERY_STRING} // '') =~ /\bid=(\w+)/;
my ($lines) = ($ENV{QUERY_STRING} // '') =~ /\blines=(\d+)/;
binmode STDOUT;
print "Content-Type: application/octet-stream\n\n";
printf "%s %06d %s\n", $id, $_, 'x' x (100 - 9 - length $id) for 1 .. ($lines || 2000);
