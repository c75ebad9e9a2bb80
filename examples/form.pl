#!/usr/bin/perl
# A form with CGI.pm: the same script answers GET and POST, reads the
# fields with param(), escapes everything it echoes back and shows the form
# again with what was typed.
use strict;
use warnings;
use CGI;

my $q       = CGI->new;
my $name    = $q->param('name') // '';
my @colours = $q->multi_param('colour');
my %chosen  = map { $_ => 1 } @colours;

print $q->header(-type => 'text/html', -charset => 'utf-8');
print <<'HTML';
<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>Form</title><link rel="stylesheet" href="style.css"></head>
<body>
<h1>Form</h1>
<nav><a href="index.html">&larr; all examples</a></nav>
HTML
if (length $name) {
    printf "<p>Hello, %s! (%s)</p>\n", $q->escapeHTML($name), $q->request_method;
    printf "<p>Colours: %s</p>\n", $q->escapeHTML(join ', ', @colours) if @colours;
}
printf <<'HTML', $q->escapeHTML($name), map { $chosen{$_} ? ' checked' : '' } qw(red blue);
<form method="post" action="form.pl">
  <label>Name <input type="text" name="name" value="%s"></label>
  <label><input type="checkbox" name="colour" value="red"%s> red</label>
  <label><input type="checkbox" name="colour" value="blue"%s> blue</label>
  <button>Send</button>
</form>
</body>
</html>
HTML
