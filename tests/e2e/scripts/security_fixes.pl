# Runs, in the way the query names, Perl code that Debian's security fixes
# of this Perl repaired (each wrote past a buffer), and answers its result:
#   security_fixes.pl?tr            a tr/// that makes bytes into wide characters
#   security_fixes.pl?property      an illegal user-defined property in utf8::
#   security_fixes.pl?surrogate     an internal property of utf8::
use strict;
use warnings;

my %ways = (
    tr => sub {
        my $text = "\xff" x 1_000_000;
        $text =~ tr/\xff/\x{100}/;
        return length($text) . ' ' . ($text eq "\x{100}" x 1_000_000 ? 'translated' : 'wrong');
    },
    property  => sub { eval 'qr/\p{utf8::perl x}/'; return $@ =~ /^(Illegal user-defined property name "utf8::perl x")/ ? $1 : "other: $@" },
    surrogate => sub { eval 'qr/\p{utf8::_perl_surrogate}/'; return "error: [$@]" },
);
my $way = $ENV{QUERY_STRING} // '';
my $run = $ways{$way} or die "unknown way '$way'\n";
print "Content-Type: text/plain\n\n", $run->(), "\n";
