# A 200,000-byte page: 2,000 numbered lines of 100 bytes, each with the id.
use strict;
my ($id) = ($ENV{QUERY_STRING} // '') =~ /\bid=(\w+)/;
binmode STDOUT;
print "Content-Type: application/octet-stream\n\n";
printf "%s %06d %s\n", $id, $_, 'x' x (100 - 9 - length $id) for 1 .. 2000;
