#!/usr/bin/perl
# A redirect: the browser goes on to the hello page.
use strict;
use warnings;
use CGI;

my $q = CGI->new;
print $q->redirect('hello.pl');
