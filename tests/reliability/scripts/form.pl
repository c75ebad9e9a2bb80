# CGI.pm over GET and POST: every field of the request back, sorted by name.
use strict;
use warnings;
use CGI;
my $q = CGI->new;
print $q->header('text/plain');
print "form ", $q->request_method, "\n";
print "$_=", $q->param($_), "\n" for sort $q->param;
