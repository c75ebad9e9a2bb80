# Runs Perl's makedef.pl for the target: the option lists come from the
# target's preprocessor (bincompat-options.sh), not from the host perl.
# Usage: perl makedef-target.pl "<bincompat>" "<non-bincompat>" <makedef args...>
use strict;
use warnings;
require Config;
Config::myconfig();    # loads Config_heavy.pl now, so it cannot undo the override later
my ($bincompat, $non_bincompat) = splice @ARGV, 0, 2;
{
    no warnings qw(redefine once);
    *Config::bincompat_options     = sub { split ' ', $bincompat };
    *Config::non_bincompat_options = sub { split ' ', $non_bincompat };
}
do "../makedef.pl";
die $@ if $@;
