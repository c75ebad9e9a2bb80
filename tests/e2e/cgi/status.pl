# Heads a CGI server reads: cgi/status.pl?KIND
my $kind = $ENV{QUERY_STRING} // '';
binmode STDOUT;
if    ($kind eq 'notfound') { print "Status: 404 Nothing Here\nContent-Type: text/plain\n\ngone\n" }
elsif ($kind eq 'redirect') { print "Location: http://example.invalid/next\n\n" }
elsif ($kind eq 'bare')     { print "Status: 503\nContent-Type: text/plain\n\nbusy\n" }
elsif ($kind eq 'mixed')    { print "Content-Type: text/plain\r\nX-One: 1\nX-Two: 2\r\n\nbody\n" }
elsif ($kind eq 'dated')    { print "Date: Sat, 01 Jan 2000 00:00:00 GMT\nServer: own/1\nContent-Type: text/plain\n\ndated\n" }
elsif ($kind eq 'length')   { print "Content-Type: text/plain\nContent-Length: 5\n\nfive!" }
elsif ($kind eq 'nohead')   { print "shortoutput" }
elsif ($kind eq 'fields')   { print "Content-Type: text/plain\nX-Last: yes" }
elsif ($kind eq 'die')      { die "cgi-died\n" }
elsif ($kind eq 'silent')   { exit 3 }
elsif ($kind =~ /^sleep(\d+)\+(.*)$/) {
    # Sleeps, then leaves a file: a child ended at its time limit never does.
    sleep $1;
    open my $f, '>', $2 or die "cannot write $2: $!\n";
    print "Content-Type: text/plain\n\nwoke\n";
}
