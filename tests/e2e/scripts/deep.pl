# Recursion deep in C, for the stack tests: deep.pl?WAY+DEPTH[+FOLDER]
#   dumper:   Data::Dumper (XS, no depth limit) on an array nested DEPTH deep
#   dumper_at_destruction: the same, in the destructor of an object that
#             lives until the interpreter is destroyed (nothing printed)
#   overload: a stringification whose overloaded operator stringifies the
#             next level, DEPTH levels down (each level a C-level call)
#   meet:     no recursion: waits until DEPTH requests are in FOLDER at once
#             (answers "met" or "alone"), to show how many workers serve
use strict;
use warnings;
use Data::Dumper;

package Deep {
    no warnings 'recursion';
    use overload '""' => sub { my $depth = ${ $_[0] }; $depth ? '' . Deep->new($depth - 1) : 'bottom' };
    sub new { my ($class, $depth) = @_; return bless \$depth, $class }
}

my ($way, $depth, $folder) = map { s/%([0-9A-Fa-f]{2})/chr hex $1/ger } split /\+/, $ENV{QUERY_STRING} // '';

sub dumped {
    my $nested = [];
    $nested = [$nested] for 1 .. $depth;
    local $Data::Dumper::Maxrecurse = 0;
    local $Data::Dumper::Indent = 0;
    my $text = Dumper($nested);
    return 'dumped ' . length($text);
}

my %ways = (
    dumper => \&dumped,
    overload => sub { return 'overload ' . Deep->new($depth) },
    meet => sub {
        open my $mine, '>', "$folder/$$-" . int(rand 1e9) or die "cannot write in $folder: $!";
        close $mine;
        for (1 .. 600) {
            opendir my $dir, $folder or die "cannot list $folder: $!";
            my $here = grep { !/^\./ } readdir $dir;
            return 'met' if $here >= $depth;
            select undef, undef, undef, 0.1;
        }
        return 'alone';
    },
);
sub Later::DESTROY { print "Content-Type: text/plain\n\n", dumped(), "\n" }
if ($way eq 'dumper_at_destruction') {
    our $later = bless [], 'Later';
    exit 0;
}
my $run = $ways{$way} or die "unknown way '$way'\n";
my $answer = $run->();
print "Content-Type: text/plain\n\n$answer\n";
