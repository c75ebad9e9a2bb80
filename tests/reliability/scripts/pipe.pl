# A command's output through a pipe.
use strict;
my ($id) = ($ENV{QUERY_STRING} // '') =~ /\bid=(\w+)/;
open my $pipe, '-|', "cmd /c echo pipe-$id" or die "cannot run cmd: $!\n";
my $line = <$pipe>;
close $pipe or die "cmd failed: $?\n";
print "Content-Type: text/plain\n\n$line";
