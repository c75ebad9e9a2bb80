#!/usr/bin/perl
# Reads the request body from STDIN, exactly CONTENT_LENGTH bytes, and
# sends it back with the type it came with.
use strict;
use warnings;

my $length = $ENV{CONTENT_LENGTH} || 0;
my $type   = $ENV{CONTENT_TYPE}   || 'application/octet-stream';

binmode STDIN;
my $body = '';
while (length $body < $length) {
    my $got = read STDIN, $body, $length - length $body, length $body;
    die "request body ended after " . length($body) . " of $length bytes\n" unless $got;
}

binmode STDOUT;
print "Content-Type: $type\n";
print "Content-Length: $length\n\n";
print $body;
