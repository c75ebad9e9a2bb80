# A script's share of the descriptor table (open_files.pl?hold+MARK+MOST):
# opens files until an open fails or MOST are open, then, holding them, asks
# the server for open_files.pl?one, which opens a file of its own.
# open_files.pl?one answers whether its open worked.
use strict;
use warnings;
use File::Temp ();
use IO::Socket::INET ();

my ($way, $mark, $most) = split /\+/, $ENV{QUERY_STRING} // '';
print "Content-Type: text/plain\n\n";
if ($way eq 'one') {
    my $file = File::Temp->new;
    open my $again, '<', $file->filename or die "the other script could not open its file: $!\n";
    print "the other script opened its file\n";
    exit;
}

my $folder = File::Temp->newdir;
my @held;
my $error = 'none';
for my $n (1 .. $most) {
    if (open my $handle, '>', "$folder/$n") {
        push @held, $handle;
    } else {
        $error = "$!";
        last;
    }
}
print "$mark opened ", scalar @held, ", then: $error\n";

my $server = IO::Socket::INET->new(PeerAddr => '127.0.0.1', PeerPort => $ENV{SERVER_PORT})
    or die "no connection to the server: $@\n";
print $server "GET /t/open_files.pl?one HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
my $answer = do { local $/; <$server> };
my $body = (split /\r\n\r\n/, $answer, 2)[1];
print $body =~ s/\r\n/\n/gr;
close $_ for @held;
