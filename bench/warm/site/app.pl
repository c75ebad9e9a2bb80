#!/usr/bin/perl
# Like an application on a framework that the server does not preload: a
# router, a template, JSON and a few helpers, all compiled per request.
use strict;
use warnings;
use JSON::PP ();
use HTTP::Tiny ();
use Getopt::Long ();
use Text::Balanced ();
use Time::Local ();
use File::Temp ();
use Digest::SHA ();
use Data::Dumper ();
use Text::Wrap ();
use List::Util qw(sum);

my %routes = (
    '/'     => sub { { title => 'home', items => [ 1 .. 5 ] } },
    '/list' => sub { { title => 'list', items => [ map { $_ * 2 } 1 .. 20 ] } },
);
my $path = $ENV{PATH_INFO} || '/';
my $page = ($routes{$path} || $routes{'/'})->();
my $json = JSON::PP->new->canonical->encode($page);
my $digest = Digest::SHA::sha1_hex($json);
print "Content-Type: text/html\n\n";
print "<title>$page->{title}</title>\n<pre>", Text::Wrap::wrap('', '', $json), "</pre>\n";
printf "<p>sum %d, digest %s</p>\n", sum(@{ $page->{items} }), $digest;
