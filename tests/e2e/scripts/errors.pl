# Reports trouble in the way the query names: errors.pl?WAY+MARKER
use strict;
use warnings;

my ($way, $marker) = split /\+/, $ENV{QUERY_STRING} // '';
my %ways = (
    warn   => sub { warn "warned $marker\n"; page() },
    stderr => sub { print STDERR "to stderr $marker\n"; printf STDERR "%s formatted\n", $marker; page() },
    markup => sub { print STDERR qq{<b>"$marker" & more</b>\n}; page() },
    die    => sub { die "died <$marker>\n" },
    # Some KB of error text before the die: an entry of many lines.
    long   => sub { print STDERR "$marker line $_ " . 'x' x 200 . "\n" for 1 .. 30; die "died <$marker>\n" },
    die_after_output => sub { page(); die "died late $marker\n" },
    stderr_only => sub { print STDERR "only stderr $marker\n" },
    nothing => sub { },
);

sub page { print "Content-Type: text/plain\n\npage $marker\n" }

my $action = $ways{$way} or die "no such way: $way\n";
$action->();
