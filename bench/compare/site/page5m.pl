#!/usr/bin/perl
# A 5 MB page: 81,920 lines of 64 bytes.
binmode STDOUT;
print "Content-Type: application/octet-stream\n\n";
my $line = ('x' x 63) . "\n";
print $line x 1024 for 1 .. 80;
