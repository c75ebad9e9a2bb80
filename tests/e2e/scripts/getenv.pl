# Answers a NAME=value line for each environment name in the query
# (getenv.pl?NAME+NAME...).
use strict;
use warnings;

binmode STDOUT;
print "Content-Type: text/plain\n\n";
for my $name (split /\+/, $ENV{QUERY_STRING} // '') {
    my $value = $ENV{$name};
    print defined $value ? "$name=$value\n" : "$name is not set\n";
}
