# The script's %ENV as a CGI program sees it: every entry, then what keys,
# each, exists, a copy, delete and emptying %ENV do, and what a child sees.
# Lines are "what: value"; "env NAME=value" lists the starting %ENV.
use strict;
use warnings;

binmode STDOUT;
print "Content-Type: text/plain\n\n";
my $show = sub { defined $_[0] ? "=$_[0]" : ' unset' };

my %start = %ENV;
print "env $_=$start{$_}\n" for sort keys %start;
my $each = 0;
$each++ while each %ENV;
print "count: keys ", scalar(keys %ENV), " each $each copy ", scalar(keys %start), "\n";
print "exists REQUEST_METHOD: ", (exists $ENV{REQUEST_METHOD} ? 1 : 0), "\n";
print "exists HTTP_X_ABSENT: ", (exists $ENV{HTTP_X_ABSENT} ? 1 : 0), "\n";

# A child's view of names the script set, deleted and left.
$ENV{TOBRIN_SET} = 'by the script';
delete $ENV{HTTP_X_GONE};
my $code = 'print join q(,), map { $_ . q(=) . ($ENV{$_} // q(unset)) } @ARGV';
print "child: ", `"$^X" -e "$code" REQUEST_METHOD TOBRIN_SET HTTP_X_GONE REMOTE_USER HTTP_HOST`, "\n";

for my $name (qw(QUERY_STRING REMOTE_USER HTTP_X_GONE PATH)) {
    delete $ENV{$name};
    print "after delete $name", $show->($ENV{$name}), " exists ", (exists $ENV{$name} ? 1 : 0), "\n";
}
print "by name UNENCODED_URL", $show->($ENV{UNENCODED_URL}), "\n";
%ENV = ();
print "after clear: keys ", scalar(keys %ENV), " REQUEST_METHOD", $show->($ENV{REQUEST_METHOD}),
    " REMOTE_USER", $show->($ENV{REMOTE_USER}), " HTTP_HOST", $show->($ENV{HTTP_HOST}), "\n";
print "after clear ALL_RAW has Host: ", (($ENV{ALL_RAW} // '') =~ /^Host: /m ? 1 : 0), "\n";
