# One SQLite database file shared by concurrent requests
# (sqlite_rows.pl?ACTION+FILE[+WORKER+ROWS]):
#   create  makes the table
#   insert  adds ROWS rows for WORKER, each in a transaction of its own,
#           waiting up to a minute for a lock another request holds
#   check   counts the rows and the workers, and runs the integrity check
use strict;
use warnings;
use DBI;

binmode STDOUT;
print "Content-Type: text/plain\n\n";
my ($action, $file, $worker, $rows) = split /\+/, $ENV{QUERY_STRING} // '';
my $dbh = DBI->connect("dbi:SQLite:dbname=$file", "", "", { RaiseError => 1, PrintError => 0 });
$dbh->sqlite_busy_timeout(60_000);
if ($action eq 'create') {
    $dbh->do("CREATE TABLE entries (worker INTEGER NOT NULL, n INTEGER NOT NULL, note TEXT,"
             . " PRIMARY KEY (worker, n))");
    my ($threadsafe) = $dbh->selectrow_array("SELECT sqlite_compileoption_used('THREADSAFE=1')");
    print "created, threadsafe=$threadsafe\n";
} elsif ($action eq 'insert') {
    my $insert = $dbh->prepare("INSERT INTO entries (worker, n, note) VALUES (?, ?, ?)");
    for my $n (1 .. $rows) {
        $dbh->begin_work;
        $insert->execute($worker, $n, "row $n of worker $worker");
        $dbh->commit;
    }
    print "worker $worker inserted $rows rows\n";
} elsif ($action eq 'check') {
    my ($count, $workers) = $dbh->selectrow_array("SELECT COUNT(*), COUNT(DISTINCT worker) FROM entries");
    my ($integrity) = $dbh->selectrow_array("PRAGMA integrity_check");
    my ($note) = $dbh->selectrow_array("SELECT note FROM entries WHERE worker = ? AND n = ?", undef, 7, 50);
    print "rows=$count workers=$workers integrity=$integrity\n$note\n";
}
$dbh->disconnect;
