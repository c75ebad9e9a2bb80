# What stat answers for each path in the query (file_stat.pl?PATH+PATH...):
# a line per path with device, inode, links, size, modification time and
# mode, by name and, for a file, by an open handle.
use strict;
use warnings;

print "Content-Type: text/plain\n\n";
for my $path (map { s/%([0-9A-Fa-f]{2})/chr hex $1/ger } split /\+/, $ENV{QUERY_STRING} // '') {
    my @by_name = stat $path or do { print "$path: $!\n"; next };
    my @by_handle = ('-') x 13;
    if (-f _) {
        open my $file, '<', $path or die "cannot open $path: $!\n";
        @by_handle = stat $file;
    }
    printf "%s|%s|%s\n", join(' ', @by_name[0, 1, 3, 7, 9]), sprintf('%o', $by_name[2]),
        join(' ', @by_handle[0, 1, 3, 7, 9]);
}
