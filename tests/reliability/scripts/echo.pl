# Reads the whole body and answers its length and MD5 digest.
use strict;
use Digest::MD5 qw(md5_hex);
my ($id) = ($ENV{QUERY_STRING} // '') =~ /\bid=(\w+)/;
my $length = $ENV{CONTENT_LENGTH} || 0;
binmode STDIN;
my $body = '';
while (length $body < $length) {
    read(STDIN, $body, $length - length $body, length $body) or die "body ended early\n";
}
print "Content-Type: text/plain\n\n$id ", length $body, " ", md5_hex($body), "\n";
