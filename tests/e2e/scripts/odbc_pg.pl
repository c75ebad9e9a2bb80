# PostgreSQL through DBD::ODBC and the system's ODBC driver manager
# (odbc_pg.pl?ACTION+DSN[+WORKER+ROWS]):
#   types   numeric, date, NULL, long text and Unicode columns round trip
#   rollback  rows inserted and rolled back are gone
#   error   an SQL error is caught with its state
#   create, insert, count   the table that concurrent requests fill
use strict;
use warnings;
use utf8;
use DBI;

binmode STDOUT, ':utf8';
print "Content-Type: text/plain; charset=utf-8\n\n";
my ($action, $dsn, $worker, $rows) = split /\+/, $ENV{QUERY_STRING} // '';
my $dbh = DBI->connect("dbi:ODBC:DSN=$dsn", undef, undef,
                       { RaiseError => 1, PrintError => 0, LongReadLen => 100_000 });
my $unicode = "Grüße, 東京, ☃";
my %actions = (
    types => sub {
        $dbh->do("CREATE TEMPORARY TABLE kinds (amount NUMERIC(12,2), day DATE, nothing TEXT, long TEXT, words TEXT)");
        $dbh->do("INSERT INTO kinds VALUES (?, ?, ?, ?, ?)", undef,
                 "12345.67", "2026-12-25", undef, "x" x 20_000, $unicode);
        my $row = $dbh->selectrow_hashref("SELECT * FROM kinds");
        return sprintf "amount=%s day=%s nothing=%s long=%d words=%s",
            $row->{amount}, $row->{day}, defined $row->{nothing} ? 'defined' : 'NULL',
            length $row->{long}, $row->{words} eq $unicode ? 'same' : "changed: $row->{words}";
    },
    rollback => sub {
        $dbh->do("CREATE TEMPORARY TABLE kept (n INTEGER)");
        $dbh->begin_work;
        $dbh->do("INSERT INTO kept VALUES (?)", undef, $_) for 1 .. 3;
        $dbh->rollback;
        return "after rollback: " . $dbh->selectrow_array("SELECT COUNT(*) FROM kept");
    },
    error => sub {
        my $ok = eval { $dbh->do("SELECT * FROM no_such_table"); 1 };
        return $ok ? "no error" : "error state " . $dbh->state;
    },
    create => sub {
        $dbh->do("CREATE TABLE entries (worker INTEGER, n INTEGER, PRIMARY KEY (worker, n))");
        return "created";
    },
    insert => sub {
        my $insert = $dbh->prepare("INSERT INTO entries VALUES (?, ?)");
        for my $n (1 .. $rows) {
            $dbh->begin_work;
            $insert->execute($worker, $n);
            $dbh->commit;
        }
        return "worker $worker inserted $rows rows";
    },
    count => sub {
        return join ' ', $dbh->selectrow_array("SELECT COUNT(*), COUNT(DISTINCT worker) FROM entries");
    },
);
my $run = $actions{$action} or die "unknown action '$action'\n";
print $run->(), "\n";
$dbh->disconnect;
