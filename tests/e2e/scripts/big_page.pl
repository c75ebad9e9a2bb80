# Writes a page of the megabytes the query names in 64 KB pieces
# (big_page.pl?MEGABYTES+MARK), then tells standard error how far it got:
# a client that goes away or stops reading must make print fail, not hang.
use strict;
use warnings;

my ($megabytes, $mark) = split /\+/, $ENV{QUERY_STRING} // '';
binmode STDOUT;
print "Content-Type: application/octet-stream\n\n";
my $piece = 'x' x 65536;
my $sent = 0;
for (1 .. $megabytes * 16) {
    unless (print $piece) {
        print STDERR "$mark print failed after $sent bytes: $!\n";
        exit 0;
    }
    $sent += length $piece;
}
print STDERR "$mark all $sent bytes written\n";
