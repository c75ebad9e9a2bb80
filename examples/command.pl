#!/usr/bin/perl
# Running commands: output read through a pipe, and through backticks.
# The command runs as a hidden child process of the web server.
use strict;
use warnings;

print "Content-Type: text/plain; charset=utf-8\n\n";

open my $listing, '-|', 'cmd /c dir /b *.pl' or die "cannot run dir: $!\n";
my @scripts = <$listing>;
close $listing;
print "Scripts beside this one:\n", map { "  $_" } @scripts;

my $version = `cmd /c ver`;
$version =~ s/^\s+|\s+$//g;
print "\nThe system says: $version\n";
