#!/usr/bin/perl
# The benchmark's DBI page: connects to an SQLite database beside the page,
# reads with one select and writes one row in a transaction.
use strict;
use warnings;
use DBI;
use File::Basename qw(dirname);

my $dbh = DBI->connect("dbi:SQLite:dbname=" . dirname($0) . "/bench.db", "", "",
                       { RaiseError => 1, PrintError => 0 });
$dbh->sqlite_busy_timeout(30_000);
my ($count) = $dbh->selectrow_array("SELECT COUNT(*) FROM visits");
$dbh->begin_work;
$dbh->do("INSERT INTO visits (at) VALUES (?)", undef, time);
$dbh->commit;
$dbh->disconnect;
print "Content-Type: text/plain\n\nvisits before this one: $count\n";
