# Answers the state a request finds, one "name=value" line each, then
# changes all of it. With warm interpreters every request must find what
# the first one found: nothing a request changes reaches the next.
use strict;
use warnings;
use Cwd ();

binmode STDOUT;
print "Content-Type: text/plain\n\n";
my $count = $WarmProbe::count;
my @facts = (
    "global=" . ($main::leak // 'undef'),
    "package=" . ($count // 'undef') . ',' . (defined &WarmProbe::bump ? WarmProbe::bump() : 'none')
        . ',' . join('+', sort keys %WarmProbe::seen),
    "env=" . ($ENV{TOBRIN_WARM_SET} // 'undef'),
    "program=$0",
    "cwd=" . Cwd::getcwd(),
    "age=" . (time - $^T <= 5 ? 'new' : 'old: ' . (time - $^T)),
    "handle=" . (defined fileno(LEFT_OPEN) ? 'open' : 'closed'),
    "warn-handler=" . (defined $SIG{__WARN__} ? 'set' : 'unset'),
    "interrupt=" . ($SIG{INT} // 'undef'),
    "inc=" . ((grep { $_ eq 'Z:/tobrin-warm-added' } @INC) ? 'added' : 'clean'),
    "required=" . (exists $INC{'Text/Wrap.pm'} ? 'loaded' : 'not loaded'),
    "layers=" . join(',', PerlIO::get_layers(STDIN)),
    "buffering=$|",
);
print "$_\n" for @facts;
print "rand=", rand(), "\n";

$main::leak = 'leaked';
$WarmProbe::count = 100;
$WarmProbe::seen{$$} = 1;
$ENV{TOBRIN_WARM_SET} = 'leaked';
$0 = 'renamed';
chdir '..';
open LEFT_OPEN, '<', __FILE__ or die "cannot open myself: $!";
$SIG{__WARN__} = sub { };
$SIG{INT} = 'IGNORE';
push @INC, 'Z:/tobrin-warm-added';
require Text::Wrap;
binmode STDIN, ':raw:crlf';
srand 42;
$| = 1;
