# Leaves an object to the interpreter's global destruction, whose destructor
# writes a line to standard output and one to standard error.
binmode STDOUT;
my $mark = $ENV{QUERY_STRING};
print "Content-Type: text/plain\n\nbody $mark\n";
our $late = bless { mark => $mark }, 'Late';

sub Late::DESTROY {
    my $self = shift;
    print "printed at destruction $self->{mark}\n";
    print STDERR "warned at destruction $self->{mark}\n";
}
