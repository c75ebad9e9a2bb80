# A Dancer2 application run as a CGI program by Plack::Handler::CGI.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Dancer2;
use Plack::Handler::CGI;

set environment => 'production';
set logger => 'null';

get '/' => sub { 'home' };
get '/hello/:name' => sub { 'hello ' . route_parameters->get('name') };
get '/item/:id/:part' => sub {
    join ',', route_parameters->get('id'), route_parameters->get('part'), query_parameters->get('q') // '-';
};
post '/form' => sub {
    my $p = body_parameters;
    'form ' . join ',', map { "$_=" . $p->get($_) } sort $p->keys;
};
# One key per object: the text is the same whatever the hash order.
get '/json' => sub { send_as JSON => [{list => [1, 2, 3]}, {name => query_parameters->get('name') // 'none'}] };
get '/go' => sub { redirect '/hello/redirected' };
get '/boom' => sub { die "boom in the application\n" };
get '/count' => sub {
    my $cookie = cookie('count');
    my $count = ($cookie ? $cookie->value : 0) + 1;
    cookie count => $count;
    "count $count";
};
any qr{.*} => sub { status 404; 'No page here: ' . request->path };

Plack::Handler::CGI->new->run(to_app);
