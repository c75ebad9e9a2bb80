# Sets an environment variable and answers what the script sees afterwards:
# its own value, and the server's variable that it hides.
use strict;
use warnings;

my $before = $ENV{TOBRIN_E2E_SET} // 'unset';
$ENV{TOBRIN_E2E_SET} = 'set by a script';
$ENV{QUERY_STRING}   = 'replaced';
print "Content-Type: text/plain\n\n";
print "before: $before\nafter: $ENV{TOBRIN_E2E_SET}\nquery: $ENV{QUERY_STRING}\n";
