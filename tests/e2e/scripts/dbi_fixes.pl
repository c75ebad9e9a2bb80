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
my $run = $ways{$way} or die "unknown way '$way'\n";
print "Content-Type: text/plain\n\n";
print $run->(), "\n";
