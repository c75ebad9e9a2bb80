# Reads modules of a site\lib the test writes: "probe" (or "idle") loads
# LibraryProbe (LibraryIdle) and prints what its version() answers; "data"
# loads LibraryData and prints the count and sum of the lines after its
# __DATA__; "part N" opens LibraryData.pm itself and prints its first N
# bytes, leaving it open; "lock" locks its own file and says so; "copy"
# reads through a copy of a handle around a new opening of the same file.
use strict;
use warnings;

print "Content-Type: text/plain\n\n";
my ($what, $count) = split /\+/, $ENV{QUERY_STRING} // '';
if ($what eq 'probe') {
    require LibraryProbe;
    print LibraryProbe::version(), "\n";
} elsif ($what eq 'idle') {
    require LibraryIdle;
    print LibraryIdle::version(), "\n";
} elsif ($what eq 'data') {
    require LibraryData;
    print LibraryData::summary(), "\n";
} elsif ($what eq 'lock') {
    # The script locks its own file, as scripts do to run one at a time.
    use Fcntl qw(:flock);
    open my $self, '<', __FILE__ or die "cannot open the script: $!\n";
    flock $self, LOCK_EX | LOCK_NB or die "the script's file is locked: $!\n";
    print "locked\n";
} elsif ($what eq 'copy') {
    # A copy of a handle goes on where it was after the original is closed
    # and the file opened again.
    my ($file) = grep { -f "$_/LibraryData.pm" } @INC;
    open my $first, '<', "$file/LibraryData.pm" or die "cannot open LibraryData.pm: $!\n";
    open my $copy, '<&', $first or die "cannot copy the handle: $!\n";
    sysread $copy, my $start, 10;
    close $first;
    open my $again, '<', "$file/LibraryData.pm" or die "cannot open LibraryData.pm again: $!\n";
    sysread $again, my $other, 5;
    sysread $copy, my $next, 10;
    print "$start|$other|$next\n";
} elsif ($what eq 'part') {
    my ($file) = grep { -f "$_/LibraryData.pm" } @INC;
    open my $handle, '<', "$file/LibraryData.pm" or die "cannot open LibraryData.pm: $!\n";
    my $got = sysread $handle, my $bytes, $count;
    print defined $got ? $bytes : "error: $!", "\n";
    our $left_open = $handle;
}
