# CGI.pm's view of the request's URL: its url forms, self_url, path_info
# and the action of a form it starts, one per line.
use strict;
use warnings;
use CGI;

my $q = CGI->new;
binmode STDOUT;
print $q->header('text/plain');
print "url: ", $q->url, "\n";
print "relative: ", $q->url(-relative => 1), "\n";
print "absolute: ", $q->url(-absolute => 1), "\n";
print "path: ", $q->url(-path_info => 1), "\n";
print "query: ", $q->url(-query => 1), "\n";
print "path query: ", $q->url(-path_info => 1, -query => 1), "\n";
print "self: ", $q->self_url, "\n";
print "path_info: ", $q->path_info, "\n";
print "form: ", $q->start_form, "\n";
