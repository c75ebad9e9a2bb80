# Runs one of Perl's own test files as this request's script: a text/plain
# head, then the file named by the query string (e.g. "op/fh.t"), from inside
# the t/ folder beside this script, as Perl's test files expect.
BEGIN {
    print "Content-Type: text/plain\n\n";
    my $file = defined $ENV{QUERY_STRING} ? $ENV{QUERY_STRING} : '';
    unless ($file =~ m{\A(?:op|re|uni|io|lib)/[\w.-]+\.t\z}) {
        print "# not a test file: '$file'\n";
        exit 0;
    }
    my $here = __FILE__ =~ m{\A(.*)[\\/]} ? $1 : '.';
    chdir "$here/t" or do { print "# cannot enter $here/t: $!\n"; exit 0 };
    $0 = $file;
    @ARGV = ();
    $main::TestFile = $file;
}
my $done = do "./$main::TestFile";
print STDOUT "# the test file died: $@" if !defined $done && $@;
