# What a script can find of an earlier script's data in memory it did not
# write itself:
#   leftovers.pl?fill+MARK   fills about 2 MB of strings with MARK and ends
#   leftovers.pl?look+MARK   takes 400 buffers that nothing wrote (a read of
#                            an empty file grows each, then reads nothing)
#                            and answers "found N": how many hold MARK
#   leftovers.pl?both+MARK   fills, frees the strings, then looks, in the
#                            same script: what the look finds of a script's
#                            own freed data
use strict;
use warnings;
use B ();
use File::Spec;

my ($way, $mark) = split /\+/, ($ENV{QUERY_STRING} // ''), 2;
die "no mark\n" unless defined $mark && length $mark >= 8;

sub fill {
    my @strings;
    push @strings, "$mark " x (4000 / (length($mark) + 1)) for 1 .. 500;
    return scalar @strings;
}

sub look {
    my $empty = File::Spec->catfile(File::Spec->tmpdir, "leftovers-empty-$$");
    open my $out, '>', $empty or die "cannot write $empty: $!\n";
    close $out;
    my ($found, @buffers) = (0);
    for my $n (1 .. 400) {
        open my $in, '<', $empty or die "cannot read $empty: $!\n";
        my $buffer = '';
        sysread $in, $buffer, 1000 + 10 * $n;
        close $in;
        # The whole buffer that the read grew, past the nothing it read
        my $size = B::svref_2object(\$buffer)->LEN - 1;
        my $bytes = unpack "P$size", pack "p", $buffer;
        $found++ if index($bytes, $mark) >= 0;
        push @buffers, \$buffer;
    }
    unlink $empty;
    return $found;
}

print "Content-Type: text/plain\n\n";
if ($way eq 'fill') {
    print "filled ", fill(), "\n";
} elsif ($way eq 'look') {
    print "found ", look(), "\n";
} elsif ($way eq 'both') {
    fill();
    print "found ", look(), "\n";
} else {
    die "unknown way '$way'\n";
}
