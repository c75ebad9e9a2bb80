# Writes the response in the way the query names: output.pl?print, ...
use strict;
use warnings;

my %ways = (
    print    => sub { print "Content-Type: text/plain\n\n", "one ", "two\n" },
    printf   => sub { printf "Content-Type: %s\n\n%05d|%-4s|%.2f\n", 'text/plain', 42, 'ab', 3.14159 },
    syswrite => sub { syswrite STDOUT, "Content-Type: text/plain\r\n\r\nwritten whole\n" },
    say      => sub { use feature 'say'; say "Content-Type: text/plain\n"; say 'said' },
    # With $| off, printed text waits in Perl's buffer while syswrite goes
    # straight out; with it on, everything goes out in order.
    buffered   => sub { head(); $| = 0; print 'A'; syswrite STDOUT, 'B'; print "C\n" },
    unbuffered => sub { head(); $| = 1; print 'A'; syswrite STDOUT, 'B'; print "C\n" },
    binary => sub {
        binmode STDOUT;
        print "Content-Type: application/octet-stream\n\n", map { chr } 0 .. 255;
    },
    five_mb => sub {
        binmode STDOUT;
        print "Content-Type: application/octet-stream\n\n";
        my $block = join '', map { chr } 0 .. 255;
        print $block x 1024 for 1 .. 20;
    },
    long_printf => sub {
        binmode STDOUT;
        printf "Content-Type: text/plain\n\n%s|%d\n", 'x' x 102_400, 102_400;
    },
    # Output that leaves while the script runs: with $| on at every print,
    # with it off each time Perl's buffer is full. Each then waits until
    # the client has seen it (the file FOLDER/go appears) before it ends.
    stream_flushed => sub {
        binmode STDOUT;
        $| = 1;
        print "Content-Type: text/plain\n\nfirst\n";
        wait_for_go(@_);
        print "second\n";
    },
    stream_buffered => sub {
        binmode STDOUT;
        print "Content-Type: text/plain\n\n", 'a' x 100_000;
        wait_for_go(@_);
        print "end\n";
    },
    short    => sub { print 'ok' },
    headers  => sub { print "Content-Type: text/plain\nX-Example: one two\n\nbody\n" },
    location => sub { print "Location: /examples/hello.pl\n\n" },
    location_any_case => sub { print "LOCATION: /examples/hello.pl\n\n" },
    status   => sub { print "Status: 404 Not Found\nContent-Type: text/plain\n\nnothing here\n" },
    protocol => sub { print "HTTP/1.0 201 Created\nContent-Type: text/plain\n\nmade\n" },
    redirect_pair => sub { print "Status: 302 Found\nLocation: /examples/hello.pl\n\n" },
    status_no_text => sub { print "Status: 503\nContent-Type: text/plain\n\nbusy\n" },
    binmode_head => sub { binmode STDOUT; print "Content-Type: text/html\nX-Mixed: 1\r\n\n<p>x</p>\n" },
    fields_only => sub { print "Content-Type: text/plain\nX-Last: 1" },
    # A length of the script's own, a wrong one, a close of its own.
    length       => sub { binmode STDOUT; print "Content-Type: text/plain\nContent-Length: 11\n\nhello world" },
    wrong_length => sub { binmode STDOUT; print "Content-Type: text/plain\nContent-Length: 5\n\nhello world" },
    own_close    => sub { print "Content-Type: text/plain\nConnection: close\n\nbye\n" },
);

sub head { syswrite STDOUT, "Content-Type: text/plain\n\n" }

sub wait_for_go {
    my ($folder) = @_;
    for (1 .. 600) {
        return if -e "$folder/go";
        select undef, undef, undef, 0.1;
    }
    die "the client never saw the output\n";
}

my ($name, @arguments) = map { s/%([0-9A-Fa-f]{2})/chr hex $1/ger } split /\+/, $ENV{QUERY_STRING} // '';
my $way = $ways{$name} or die "no such way: $ENV{QUERY_STRING}\n";
$way->(@arguments);
