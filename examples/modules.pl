#!/usr/bin/perl
# Compiled modules of the Perl library: POSIX, List::Util, Data::Dumper.
use strict;
use warnings;
use POSIX qw(strftime floor ceil);
use List::Util qw(sum max min first);
use Data::Dumper;

my @numbers = (3, 14, 15, 92, 65, 35);

print "Content-Type: text/plain; charset=utf-8\n\n";
print strftime("Now (UTC): %Y-%m-%d %H:%M:%S\n", gmtime);
printf "floor(-2.5) = %d, ceil(-2.5) = %d\n", floor(-2.5), ceil(-2.5);
printf "numbers: %s\n", join ' ', @numbers;
printf "sum %d, max %d, min %d, first above 50: %d\n",
    sum(@numbers), max(@numbers), min(@numbers), first { $_ > 50 } @numbers;

local $Data::Dumper::Sortkeys = 1;
local $Data::Dumper::Indent   = 1;
print Data::Dumper->Dump([{ numbers => \@numbers, total => sum(@numbers) }], ['summary']);
