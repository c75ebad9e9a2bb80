# Reads one CGI request (GET query or multipart POST) with CGI.pm and prints
# what it found, plus a few answers from compiled extensions.
use strict;
use warnings;
use CGI;
use POSIX qw(floor strftime);
use List::Util qw(sum max);
use Storable qw(freeze thaw dclone);
use Digest::MD5 qw(md5_hex);

my $q = CGI->new;
print $q->header(-type => 'text/plain', -charset => 'utf-8');
print "method=", $q->request_method, "\n";
for my $name (sort $q->param) {
    next if $name eq 'upload';
    print "param $name=", join(',', $q->multi_param($name)), "\n";
}
if (my $fh = $q->upload('upload')) {
    binmode $fh;
    local $/;
    my $data = <$fh>;
    my $info = $q->uploadInfo($q->param('upload'));
    print "upload name=", scalar $q->param('upload'), " type=", $info->{'Content-Type'},
          " size=", length($data), " md5=", md5_hex($data), "\n";
}
print "sum=", sum(1 .. 10), " max=", max(3, 9, 2), " floor=", floor(-2.5), "\n";
print "date=", strftime('%Y-%m-%d', gmtime(86400 * 365)), "\n";
my $copy = thaw(freeze({ list => [1, 2, 3] }));
print "storable=", join('', @{ dclone($copy)->{list} }), "\n";
print "escaped=", $q->escapeHTML('<a & "b">'), "\n";
