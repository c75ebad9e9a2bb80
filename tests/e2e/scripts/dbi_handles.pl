# Answers whether both drivers were loaded before the script ran (warm mode
# preloads them) and the database handles this request sees before it opens
# one (a global left by an earlier request, or the drivers' count of open
# handles), then opens one and leaves it in a global on purpose
# (dbi_handles.pl?FILE).
use strict;
use warnings;
use DBI;

binmode STDOUT;
print "Content-Type: text/plain\n\n";
our $kept;
my %drivers = DBI->installed_drivers;
my $open = 0;
$open += $_->{Kids} for values %drivers;
print "preloaded=", ($INC{'DBD/SQLite.pm'} && $INC{'DBD/ODBC.pm'} ? "yes" : "no"),
    " kept=", (defined $kept ? "yes" : "no"), " open=$open\n";
$kept = DBI->connect("dbi:SQLite:dbname=$ENV{QUERY_STRING}", "", "", { RaiseError => 1 });
