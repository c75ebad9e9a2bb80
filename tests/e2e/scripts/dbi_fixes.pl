# Runs DBI code that the project's fixes of DBI repaired, in the way the
# query names, inside the folder the query gives (dbi_fixes.pl?WAY+FOLDER),
# and answers its result:
#   nano       DBI::SQL::Nano's <= and >= on text (they were swapped)
#   dbm_type   a dbm_type that is a file path, not a module name (it was
#              loaded as code)
#   profile    a Profile whose package part is Perl code (it was run by a
#              string eval)
#   profiledata  a profile file with a huge path index (it grew a giant
#              array)
#   preparse   DBI's preparse making 20,000 '?' into ':pN' (it wrote past
#              its buffer), 100,000 of them, a number above 99,999 (atoi
#              overflowed), a first line comment deleted (it read before
#              the buffer)
#   fbav       a row given to a statement of no fields (it wrote before
#              the row buffer)
#   cast       sql_type_cast of a number that has no string (it read the
#              number as a string's address)
#   hashkey    a FetchHashKeyName that is a number (the same)
#   method     an error reported for a method name of 5,000 characters (it
#              overflowed a buffer on the stack)
use strict;
use warnings;
use DBI;

my ($way, $folder) = split /\+/, $ENV{QUERY_STRING} // '';
chdir $folder or die "chdir $folder: $!\n";
my $dbm = sub { DBI->connect("dbi:DBM:", undef, undef, { RaiseError => 1, PrintError => 0, dbm_type => 'SDBM_File', @_ }) };
my %ways = (
    nano => sub {
        my $dbh = $dbm->();
        $dbh->do("CREATE TABLE numbers (n TEXT, word TEXT)");
        $dbh->do("INSERT INTO numbers VALUES (?, ?)", undef, $_, "w$_") for qw(a b c d);
        return join ' ', map {
            my $rows = $dbh->selectcol_arrayref("SELECT n FROM numbers WHERE n $_ 'b'");
            "$_:" . join(',', sort @$rows)
        } '<=', '>=';
    },
    dbm_type => sub {
        open my $fh, '>', 'evil.pm' or die; print $fh "print STDOUT qq(LOADED\\n); 1;\n"; close $fh;
        my $dbh = $dbm->(dbm_type => './evil');
        my $ok = eval { $dbh->do("CREATE TABLE t (a TEXT, b TEXT)"); 1 };
        return $ok ? 'created' : ($@ =~ /(Invalid dbm_type '[^']*')/)[0] // "other: $@";
    },
    profile => sub {
        my $dbh = DBI->connect("dbi:SQLite:dbname=:memory:", "", "", { RaiseError => 1 });
        eval { $dbh->{Profile} = '2/DBI::Profile;print STDOUT q(INJECTED );1' };
        return 'profile set';
    },
    profiledata => sub {
        require DBI::ProfileData;
        open my $fh, '>', 'dbi.prof' or die;
        print $fh "DBI::ProfileDumper 2.015 by Tim Bunce\nPath = [ '!Statement' ]\nProgram = x\n\n",
                  "+ 100000000 SELECT 1\n= 1 0.1 0.1 0.1 0.1 1 1\n";
        close $fh;
        my $ok = eval { DBI::ProfileData->new(File => 'dbi.prof', DeleteFiles => 0); 1 };
        return $ok ? 'read' : ($@ =~ /^(Invalid path index at \S+ line \d+: \d+)/)[0] // "other: $@";
    },
);
$ways{preparse} = sub {
    my $dbh = DBI->connect("dbi:SQLite:dbname=:memory:", "", "", { PrintError => 0 });
    my ($qm, $cn, $dd) = (0x100, 0x200, 0x004);    # DBIpp_ph_qm, DBIpp_ph_cn, DBIpp_cm_dd
    my @answers;
    my $numbered = $dbh->preparse(join(',', ('?') x 20_000), $cn, $qm);
    push @answers, $numbered eq join(',', map { ":p$_" } 1 .. 20_000) ? 'numbered' : 'wrong';
    for my $statement (join(',', ('?') x 100_000), ":99999999999") {
        my $out = $dbh->preparse($statement, $cn, $qm | $cn);
        push @answers, defined $out ? 'accepted' : $dbh->errstr;
    }
    push @answers, $dbh->preparse("-- note\nSELECT 1", $qm, $qm | $dd);
    return join '|', @answers;
};
$ways{fbav} = sub {
    my $dbh = DBI->connect("dbi:SQLite:dbname=:memory:", "", "", { RaiseError => 1, PrintError => 0 });
    my $sth = $dbh->prepare("CREATE TABLE t (a)");
    local $SIG{__WARN__} = sub {};    # it warns that the sizes differ
    return "row " . join(',', @{ $sth->_set_fbav([1, 2, 3]) });
};
$ways{cast} = sub {
    my ($integer, $fraction) = (42, 1.5);
    my @results = map { DBI::sql_type_cast($_, DBI::SQL_NUMERIC(), DBI::DBIstcf_DISCARD_STRING()) }
        $integer, $fraction;
    return "cast @results: $integer $fraction";
};
$ways{hashkey} = sub {
    my $dbh = DBI->connect("dbi:SQLite:dbname=:memory:", "", "", { RaiseError => 0, PrintError => 0 });
    $dbh->{FetchHashKeyName} = 7;
    my $sth = $dbh->prepare("SELECT 1 AS one");
    $sth->execute;
    my $row = $sth->fetchrow_hashref;
    return $row ? "row" : ($sth->errstr =~ /^(Can't use attribute '7')/)[0];
};
$ways{method} = sub {
    my $dbh = DBI->connect("dbi:SQLite:dbname=:memory:", "", "", { RaiseError => 1, PrintError => 0 });
    eval { $dbh->set_err(1, "bad", undef, "m" x 5000) };
    return $@ =~ /^DBD::SQLite::db (m+) failed: bad/ ? "method of " . length($1) : "other: $@";
};
my $run = $ways{$way} or die "unknown way '$way'\n";
print "Content-Type: text/plain\n\n";
print $run->(), "\n";
