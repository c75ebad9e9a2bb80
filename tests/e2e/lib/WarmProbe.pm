# A module with state of its own, preloaded by the warm-interpreter tests:
# every request must find it as it was loaded.
package WarmProbe;
use strict;
use warnings;

our $count = 0;
our %seen;

sub bump { return ++$count }

# Each call makes a closure: a sub sharing the op tree compiled here.
sub counter { my $n = shift; return sub { return $n++ } }

1;
