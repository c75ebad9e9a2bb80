# The smallest page, carrying the request's id.
my ($id) = ($ENV{QUERY_STRING} // '') =~ /\bid=(\w+)/;
print "Content-Type: text/plain\n\nhello $id\n";
