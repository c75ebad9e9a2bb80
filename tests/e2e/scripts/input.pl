# Reads the request body in the way the query names and reports what it got.
use strict;
use warnings;

binmode STDIN;
my %ways = (
    # read() in pieces of 7 bytes: the lengths of the pieces, then the bytes.
    pieces => sub {
        my (@lengths, $all);
        while (my $got = read STDIN, my $piece, 7) {
            push @lengths, $got;
            $all .= $piece;
        }
        return join(',', @lengths) . "\n" . ($all // '');
    },
    # getc() until eof(): the byte values, then what getc gives after the end.
    getc => sub {
        my @bytes;
        push @bytes, ord getc STDIN until eof STDIN;
        my $after = getc STDIN;
        return join(',', @bytes) . "\nafter: " . (defined $after ? ord $after : 'undef');
    },
    lines => sub { join '|', map { s/\n/\\n/r } <STDIN> },
    sysread => sub {
        my $all = '';
        while (sysread STDIN, my $piece, 1000) { $all .= $piece }
        return length($all) . "\n" . $all;
    },
    empty => sub {
        my $got = read STDIN, my $buffer, 100;
        my $line = <STDIN>;
        return "read: $got, line: " . (defined $line ? 'defined' : 'undef') . ', eof: ' . (eof(STDIN) ? 1 : 0);
    },
);

my $way = $ways{ $ENV{QUERY_STRING} // '' } or die "no such way: $ENV{QUERY_STRING}\n";
my $report = $way->();
binmode STDOUT;
print "Content-Type: application/octet-stream\n\n", $report;
