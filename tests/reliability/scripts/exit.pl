# exit inside eval still ends the script (and only the script).
my ($id) = ($ENV{QUERY_STRING} // '') =~ /\bid=(\w+)/;
print "Content-Type: text/plain\n\nexit $id\n";
eval { exit 0 };
print "after exit\n";
