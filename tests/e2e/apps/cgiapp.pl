# A CGI::Application application with path-info run modes
# (/cgiapp.pl/hello/NAME runs "hello"), as a CGI program.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";

package Counter;
use parent 'CGI::Application';
use JSON::PP;

sub setup {
    my $self = shift;
    $self->start_mode('home');
    $self->mode_param(path_info => 1);
    $self->error_mode('failed');
    $self->run_modes([qw(home hello item form json go boom count)]);
    $self->run_modes(AUTOLOAD => 'not_found');
}

# The words of the path after the run mode's name.
sub words { my @words = split m{/}, ($_[0]->query->path_info // ''); splice @words, 0, 2; @words }
sub plain { $_[0]->header_props(-type => 'text/plain'); $_[1] }

sub home  { $_[0]->plain('home') }
sub hello { my $self = shift; $self->plain('hello ' . ($self->words)[0]) }
sub item {
    my $self = shift;
    my ($id, $part) = $self->words;
    $self->plain(join ',', $id, $part, $self->query->url_param('q') // '-');
}
sub form {
    my $self = shift;
    my $q = $self->query;
    $self->plain('form ' . join ',', map { "$_=" . $q->param($_) } sort $q->param);
}
sub json {
    my $self = shift;
    $self->header_props(-type => 'application/json');
    JSON::PP->new->canonical->encode({list => [1, 2, 3], name => $self->query->param('name') // 'none'});
}
sub go {
    my $self = shift;
    $self->header_type('redirect');
    $self->header_props(-url => $self->query->url . '/hello/redirected');
    '';
}
sub boom { die "boom in the application\n" }
sub count {
    my $self = shift;
    my $count = ($self->query->cookie('count') // 0) + 1;
    $self->header_props(-type => 'text/plain', -cookie => $self->query->cookie(-name => 'count', -value => $count));
    "count $count";
}
sub not_found {
    my $self = shift;
    $self->header_props(-type => 'text/plain', -status => 404);
    'No page here: ' . $self->query->path_info;
}
sub failed {
    my ($self, $error) = @_;
    $self->header_props(-type => 'text/plain', -status => 500);
    "Failed: $error";
}

package main;
Counter->new->run;
