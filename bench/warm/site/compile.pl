#!/usr/bin/perl
# Compiles code of its own on every request: seven sizeable modules that a
# warm server with PreloadModules "strict" has not preloaded.
use strict;
require Pod::Man;
require Math::BigFloat;
require Test::More;
require CPAN::Meta;
require TAP::Harness;
require Locale::Maketext;
require Pod::Simple::XHTML;
print "Content-Type: text/plain\n\n";
print "compiled: ", scalar(keys %INC), " files\n";
