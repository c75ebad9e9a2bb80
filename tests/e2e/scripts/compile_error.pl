# Does not compile: the log shows Perl's message.
use strict;
use warnings;

BEGIN { print STDERR "compiling $ENV{QUERY_STRING}\n" }

my $x = ;
print "Content-Type: text/plain\n\nnever\n";
