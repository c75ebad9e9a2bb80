#!/usr/bin/perl
# The smallest page: a header, an empty line, a body.
use strict;
use warnings;

print "Content-Type: text/html; charset=utf-8\n\n";
print "<!DOCTYPE html>\n<title>Hello</title>\n<h1>Hello from Perl</h1>\n";
printf "<p>Perl %vd, served by %s.</p>\n", $^V, $ENV{SERVER_SOFTWARE} // 'a web server';
