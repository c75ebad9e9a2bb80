#!/usr/bin/perl
# A file upload (multipart/form-data) with CGI.pm: answers the file's
# name, size and MD5 digest.
use strict;
use warnings;
use CGI;
use Digest::MD5;

my $q = CGI->new;
print $q->header(-type => 'text/plain', -charset => 'utf-8');

my $fh = $q->upload('file');
unless ($fh) {
    print "No file was sent: post a form with enctype=\"multipart/form-data\" and a field named \"file\".\n";
    exit;
}
binmode $fh;
my $md5  = Digest::MD5->new;
my $size = 0;
while (read $fh, my $chunk, 65536) {
    $size += length $chunk;
    $md5->add($chunk);
}
printf "name: %s\nsize: %d\nmd5: %s\n", scalar $q->param('file'), $size, $md5->hexdigest;
