# Answers the order in which keys() lists the letters a to z of a fresh hash.
use strict;
use warnings;

my %letters = map { $_ => 1 } 'a' .. 'z';
print "Content-Type: text/plain\n\n", join('', keys %letters), "\n";
