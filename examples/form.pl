#!/usr/bin/perl
# A form with CGI.pm: the same script answers GET and POST, reads the
# fields with param() and escapes everything it echoes back.
use strict;
use warnings;
use CGI;

my $q       = CGI->new;
my $name    = $q->param('name') // '';
my @colours = $q->multi_param('colour');

print $q->header(-type => 'text/html', -charset => 'utf-8');
print "<!DOCTYPE html>\n<title>Form</title>\n";
if (length $name) {
    printf "<p>Hello, %s! (%s)</p>\n", $q->escapeHTML($name), $q->request_method;
    printf "<p>Colours: %s</p>\n", $q->escapeHTML(join ', ', @colours) if @colours;
}
print <<'HTML';
<form method="post" action="form.pl">
  <label>Name <input name="name"></label>
  <label><input type="checkbox" name="colour" value="red"> red</label>
  <label><input type="checkbox" name="colour" value="blue"> blue</label>
  <button>Send</button>
</form>
HTML
