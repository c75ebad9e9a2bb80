# Dies before any output: the client gets 500, the log one entry.
my ($id) = ($ENV{QUERY_STRING} // '') =~ /\bid=(\w+)/;
die "soak-die $id\n";
