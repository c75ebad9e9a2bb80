# A Mojolicious::Lite application as a CGI program, unchanged: the routes,
# parameters, JSON, redirect, 404, exception page and session that the
# application tests ask for.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
use Mojolicious::Lite -signatures;

app->mode('production');
app->log->level('fatal');
app->secrets(['application test secret']);

get '/' => sub ($c) { $c->render(text => 'home') };
get '/hello/:name' => sub ($c) { $c->render(text => 'hello ' . $c->param('name')) };
get '/item/:id/:part' => sub ($c) {
    $c->render(text => join ',', $c->param('id'), $c->param('part'), $c->param('q') // '-');
};
post '/form' => sub ($c) {
    $c->render(text => 'form ' . join ',', map { "$_=" . $c->param($_) } sort @{$c->req->params->names});
};
get '/json' => sub ($c) { $c->render(json => {list => [1, 2, 3], name => $c->param('name') // 'none'}) };
get '/go' => sub ($c) { $c->redirect_to('/hello/redirected') };
get '/boom' => sub ($c) { die "boom in the application\n" };
get '/count' => sub ($c) {
    my $count = ($c->session('count') // 0) + 1;
    $c->session(count => $count);
    $c->render(text => "count $count");
};
app->start;
__DATA__

@@ exception.production.html.ep
Failed: <%= $exception->message %>
@@ not_found.production.html.ep
No page here: <%= $c->req->url->path %>
