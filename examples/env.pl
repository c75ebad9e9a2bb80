#!/usr/bin/perl
# The CGI variables a script reads from %ENV, where they are as in a CGI
# program's environment (keys %ENV lists them too).
use strict;
use warnings;
use CGI qw(escapeHTML);

my @names = qw(
    GATEWAY_INTERFACE SERVER_SOFTWARE SERVER_NAME SERVER_PORT SERVER_PROTOCOL
    REQUEST_METHOD REQUEST_URI SCRIPT_NAME SCRIPT_FILENAME DOCUMENT_ROOT
    PATH_INFO PATH_TRANSLATED QUERY_STRING
    CONTENT_TYPE CONTENT_LENGTH REMOTE_ADDR
    HTTP_HOST HTTP_USER_AGENT HTTP_ACCEPT HTTP_ACCEPT_LANGUAGE
    PerlHost PerlXS
);

print "Content-Type: text/html; charset=utf-8\n\n";
print <<'HTML';
<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>CGI variables</title><link rel="stylesheet" href="style.css"></head>
<body>
<h1>CGI variables</h1>
<nav><a href="index.html">&larr; all examples</a></nav>
<table>
HTML
for my $name (@names) {
    my $value = $ENV{$name} // '(not set)';
    printf "<tr><th>%s</th><td>%s</td></tr>\n", $name, escapeHTML($value);
}
print "</table>\n</body>\n</html>\n";
