# Leaves a File::Temp object, whose file goes when the object is destroyed,
# to the interpreter's global destruction (late_temporary.pl?MARK+FOLDER+PORT;
# the file is made in FOLDER, its name begins with MARK). A gate beside it
# holds that destruction until a line comes from 127.0.0.1:PORT.
use strict;
use warnings;
use File::Temp ();
use Socket qw(PF_INET SOCK_STREAM inet_aton pack_sockaddr_in);

my ($mark, $folder, $port) = map { s/%([0-9A-Fa-f]{2})/chr hex $1/ger } split /\+/, $ENV{QUERY_STRING} // '';

our $temporary = File::Temp->new(DIR => $folder, TEMPLATE => "$mark-XXXXXX");
our $gate = bless {port => $port}, 'Gate';

sub Gate::DESTROY {
    my $self = shift;
    socket(my $peer, PF_INET, SOCK_STREAM, 0) or return;
    connect($peer, pack_sockaddr_in($self->{port}, inet_aton('127.0.0.1'))) or return;
    sysread($peer, my $line, 16);
}

print "Content-Type: text/plain\n\n", $temporary->filename, "\n";
