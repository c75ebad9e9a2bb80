# Answers what a script finds about itself as Perl's main program, one
# "name=value" line each: the same in every mode of running scripts.
use strict;
use warnings;

my ($begin_phase, $begin_eval);
BEGIN { $begin_phase = ${^GLOBAL_PHASE}; $begin_eval = defined $^S ? $^S : 'undef' }

binmode STDOUT;
print "Content-Type: text/plain\n\n";
my @caller = caller;
sub where { return (caller(0))[3] . ' from line ' . (caller(0))[2] }
my $handler_eval;
local $SIG{__DIE__} = sub { $handler_eval = $^S };
eval { die "caught\n" };
my $eval_in_eval = eval { $^S };
my $data = join '', <DATA>;
$data =~ s/\r?\n/|/g;

print "$_\n" for (
    "begin=$begin_phase,$begin_eval",
    "phase=${^GLOBAL_PHASE}",
    "eval=$^S",
    "eval-in-eval=$eval_in_eval",
    "die-handler-eval=$handler_eval",
    "caller=" . (@caller ? join(',', map { $_ // 'undef' } @caller) : 'none'),
    "sub=" . where(),
    "file=" . (__FILE__ eq $0 ? 'is $0' : __FILE__ . " (\$0 $0)"),
    "package=" . __PACKAGE__,
    "argv=" . scalar(@ARGV),
    "data=$data",
    "warnings=$^W",
);
END { print "end=${^GLOBAL_PHASE}\n" }

__END__
first line after the end
second line
