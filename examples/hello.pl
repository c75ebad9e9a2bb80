#!/usr/bin/perl
# The smallest page: a header, an empty line, a body.
use strict;
use warnings;

print "Content-Type: text/html; charset=utf-8\n\n";
print "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>Hello</title>"
    . "<link rel=\"stylesheet\" href=\"style.css\"></head>\n<body>\n<h1>Hello from Perl</h1>\n"
    . "<nav><a href=\"index.html\">&larr; all examples</a></nav>\n";
printf "<p>Perl %vd, served by %s.</p>\n", $^V, $ENV{SERVER_SOFTWARE} // 'a web server';
print "</body>\n</html>\n";
