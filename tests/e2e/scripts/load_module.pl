# Loads the module files named in the query (load_module.pl?File/Name.pm+...),
# each by require, and answers one line per file: "FILE ok", or "FILE: " and
# the first line of the error.
use strict;
use warnings;

binmode STDOUT;
print "Content-Type: text/plain\n\n";
for my $file (split /\+/, $ENV{QUERY_STRING} // '') {
    if (eval { require $file; 1 }) {
        print "$file ok\n";
    } else {
        my ($first) = split /\n/, $@ || 'false value';
        print "$file: $first\n";
    }
}
