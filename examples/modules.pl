#!/usr/bin/perl
# Compiled modules of the Perl library: POSIX, List::Util, Data::Dumper.
use strict;
use warnings;
use POSIX qw(strftime floor ceil);
use List::Util qw(sum max min first);
use Data::Dumper;

my @numbers = (3, 14, 15, 92, 65, 35);

# Text for the page's <pre>, with &, < and > escaped.
sub text { my $text = join '', @_; $text =~ s/&/&amp;/g; $text =~ s/</&lt;/g; $text =~ s/>/&gt;/g; print $text }

print "Content-Type: text/html; charset=utf-8\n\n";
print <<'HTML';
<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>Compiled modules</title><link rel="stylesheet" href="style.css"></head>
<body>
<h1>Compiled modules</h1>
<nav><a href="index.html">&larr; all examples</a></nav>
<pre>
HTML
text strftime("Now (UTC): %Y-%m-%d %H:%M:%S\n", gmtime);
text sprintf "floor(-2.5) = %d, ceil(-2.5) = %d\n", floor(-2.5), ceil(-2.5);
text sprintf "numbers: %s\n", join ' ', @numbers;
text sprintf "sum %d, max %d, min %d, first above 50: %d\n",
    sum(@numbers), max(@numbers), min(@numbers), first { $_ > 50 } @numbers;

local $Data::Dumper::Sortkeys = 1;
local $Data::Dumper::Indent   = 1;
text(Data::Dumper->Dump([{ numbers => \@numbers, total => sum(@numbers) }], ['summary']));
print "</pre>\n</body>\n</html>\n";
