# A module with state of its own, preloaded by the warm-interpreter tests:
# every request must find it as it was loaded.
package WarmProbe;
use strict;
use warnings;

our $count = 0;
our %seen;

sub bump { return ++$count }

1;
