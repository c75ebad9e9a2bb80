# A fault on the script's own thread, in the way the query names:
# fault.pl?WAY+FILE (FILE URL-encoded)
#   read         Perl reads through the made-up pointer 16 (an access
#                violation, as a compiled module's bug raises one)
#   read_high    the same through an address where nothing is mapped
#   in_begin     the read in a BEGIN block, while the script compiles
#   in_eval      the read inside an eval, which must not catch it
#   at_destruction  the read in the destructor of an object that lives until
#                the interpreter is destroyed (nothing printed before)
#   in_german    the read after setting the German locale (the process's
#                own under Wine), which the next request must not see
# Nothing is printed before the fault. An END block and a destructor write
# FILE: once a fault has abandoned the interpreter, neither may run.
use strict;
use warnings;
use POSIX ();

my ($way, $file);
BEGIN {
    ($way, $file) = map { s/%([0-9A-Fa-f]{2})/chr hex $1/ger } split /\+/, $ENV{QUERY_STRING} // '';
}

sub fault_at { my $text = unpack 'p', pack 'L', shift; return length $text }

sub ran_on { open my $out, '>>', $file or die "cannot write $file: $!"; print $out "$_[0]\n"; close $out }
package Witness { sub DESTROY { main::ran_on('destructor') } }
our $witness = bless {}, 'Witness';
END { ran_on('END block') }

BEGIN { fault_at(16) if $way eq 'in_begin' }
sub Later::DESTROY { fault_at(16) }

my %ways = (
    read => sub { fault_at(16) },
    read_high => sub { fault_at(0xFFFFFF00) },
    in_eval => sub { eval { fault_at(16); 1 } or print "Content-Type: text/plain\n\ncaught: $@" },
    at_destruction => sub { our $later = bless [], 'Later'; 0 },
    in_german => sub { POSIX::setlocale(POSIX::LC_ALL(), 'German_Germany.1252') or die "no German locale\n"; fault_at(16) },
);
my $run = $ways{$way} or die "unknown way '$way'\n";
my $length = $run->();
print "Content-Type: text/plain\n\nread $length\n" unless $way eq 'at_destruction';
