# A plain PSGI application run as a CGI program by Plack::Handler::CGI,
# with Plack::Request and Plack's session-less cookie counting.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Plack::Handler::CGI;
use Plack::Request;
use JSON::PP;

my $app = sub {
    my $req = Plack::Request->new(shift);
    my $path = $req->path_info;
    my $text = sub { [$_[0], ['Content-Type' => 'text/plain'], [$_[1]]] };
    return $text->(200, 'home') if $path eq '' || $path eq '/';
    return $text->(200, "hello $1") if $path =~ m{^/hello/([^/]+)$};
    if ($path =~ m{^/item/([^/]+)/([^/]+)$}) {
        return $text->(200, join ',', $1, $2, $req->query_parameters->get('q') // '-');
    }
    if ($path eq '/form' && $req->method eq 'POST') {
        my $p = $req->body_parameters;
        return $text->(200, 'form ' . join ',', map { "$_=" . $p->get($_) } sort keys %$p);
    }
    if ($path eq '/json') {
        my $body = JSON::PP->new->canonical->encode({list => [1, 2, 3], name => $req->param('name') // 'none'});
        return [200, ['Content-Type' => 'application/json'], [$body]];
    }
    return [302, ['Location' => $req->base . 'hello/redirected'], []] if $path eq '/go';
    die "boom in the application\n" if $path eq '/boom';
    if ($path eq '/count') {
        my $count = ($req->cookies->{count} // 0) + 1;
        return [200, ['Content-Type' => 'text/plain', 'Set-Cookie' => "count=$count; path=/"], ["count $count"]];
    }
    return [404, ['Content-Type' => 'text/plain'], ["No page here: $path"]];
};

# An exception is a 500 page, as Plack's own StackTrace would give in
# development (kept plain, so the two runs can be compared).
my $guarded = sub {
    my $env = shift;
    my $res = eval { $app->($env) };
    return $res if $res;
    return [500, ['Content-Type' => 'text/plain'], ["Failed: $@"]];
};
Plack::Handler::CGI->new->run($guarded);
