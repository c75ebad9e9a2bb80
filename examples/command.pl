#!/usr/bin/perl
# Running commands: output read through a pipe, and through backticks.
# The command runs as a hidden child process of the web server.
use strict;
use warnings;

# Text for the page's <pre>, with &, < and > escaped.
sub text { my $text = join '', @_; $text =~ s/&/&amp;/g; $text =~ s/</&lt;/g; $text =~ s/>/&gt;/g; print $text }

print "Content-Type: text/html; charset=utf-8\n\n";
print <<'HTML';
<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>Commands</title><link rel="stylesheet" href="style.css"></head>
<body>
<h1>Commands</h1>
<nav><a href="index.html">&larr; all examples</a></nav>
<pre>
HTML

open my $listing, '-|', 'cmd /c dir /b *.pl' or die "cannot run dir: $!\n";
my @scripts = <$listing>;
close $listing;
text "Scripts beside this one:\n", map { "  $_" } @scripts;

my $version = `cmd /c ver`;
$version =~ s/^\s+|\s+$//g;
text "\nThe system says: $version\n";
print "</pre>\n</body>\n</html>\n";
