# The counts Perl keeps of two op trees WarmProbe compiled: its sub bump and
# the anonymous sub of its counter, of which this script makes 50 closures.
# Every interpreter holding the sub counts its tree once, and each closure
# once more (the closures stay until the global destruction).
use strict;
use warnings;
use B;
use WarmProbe;

our @closures = map { WarmProbe::counter($_) } 1 .. 50;
print "Content-Type: text/plain\n\n";
print "bump=", B::svref_2object(\&WarmProbe::bump)->ROOT->targ, "\n";
print "closure=", B::svref_2object($closures[0])->ROOT->targ, "\n";
