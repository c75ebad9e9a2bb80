# A page and a warning: the page goes out, the warning to the log.
my ($id) = ($ENV{QUERY_STRING} // '') =~ /\bid=(\w+)/;
print "Content-Type: text/plain\n\n";
warn "soak-warn $id\n";
print "warned $id\n";
