# A child program for process.pl: write_file.pl FILE [WORDS...] writes the
# words to FILE, or without words what it reads on its standard input, in
# upper case.
use strict;
use warnings;

my $file = shift or die "usage: write_file.pl FILE [WORDS...]\n";
my $text = @ARGV ? "@ARGV" : uc join '', <STDIN>;
open my $f, '>', $file or die "cannot write $file: $!\n";
print $f $text;
close $f or die "cannot write $file: $!\n";
