#!/usr/bin/perl
# A guestbook in an SQLite database with DBI and DBD::SQLite: the form adds
# an entry through placeholders, the list is escaped on output. The
# database is data/guestbook.db beside this script (made on first use; the
# server's account must be able to write that folder).
use strict;
use warnings;
use CGI qw(-utf8);
use DBI;
use File::Basename qw(dirname);
use File::Spec;

my $q = CGI->new;
my $folder = File::Spec->catdir(dirname(File::Spec->rel2abs($0)), 'data');
mkdir $folder unless -d $folder;
my $dbh = DBI->connect("dbi:SQLite:dbname=" . File::Spec->catfile($folder, 'guestbook.db'), '', '',
                       { RaiseError => 1, PrintError => 0, sqlite_unicode => 1 });
$dbh->sqlite_busy_timeout(10_000);
$dbh->do("CREATE TABLE IF NOT EXISTS entries (id INTEGER PRIMARY KEY, name TEXT NOT NULL,"
         . " message TEXT NOT NULL, added TEXT NOT NULL DEFAULT (datetime('now')))");

my $name    = $q->param('name')    // '';
my $message = $q->param('message') // '';
my $error   = '';
if ($q->request_method eq 'POST') {
    s/^\s+|\s+$//g for $name, $message;
    if (!length $name || !length $message) {
        $error = 'Please give your name and a message.';
    } elsif (length $name > 100 || length $message > 2000) {
        $error = 'The name may have 100 characters, the message 2000.';
    } else {
        $dbh->do("INSERT INTO entries (name, message) VALUES (?, ?)", undef, $name, $message);
        # After a successful POST, a GET of the list (reloading adds nothing).
        print $q->redirect(-uri => 'guestbook.pl', -status => '303 See Other');
        exit;
    }
}

my $entries = $dbh->selectall_arrayref(
    "SELECT name, message, added FROM entries ORDER BY id DESC LIMIT 50", { Slice => {} });
my $h = sub { $q->escapeHTML($_[0]) };
print $q->header(-type => 'text/html', -charset => 'utf-8');
binmode STDOUT, ':utf8';
print <<"HTML";
<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>Guestbook</title><link rel="stylesheet" href="style.css"></head>
<body>
<h1>Guestbook</h1>
<nav><a href="index.html">&larr; all examples</a></nav>
HTML
print qq{<p class="error">}, $h->($error), "</p>\n" if $error;
printf <<'HTML', $h->($name), $h->($message);
<form method="post" action="guestbook.pl">
  <label>Name <input type="text" name="name" value="%s" maxlength="100"></label>
  <label>Message <textarea name="message" rows="3" maxlength="2000">%s</textarea></label>
  <button>Sign the guestbook</button>
</form>
HTML
printf "<p>%d %s.</p>\n", scalar @$entries, @$entries == 1 ? 'entry' : 'entries';
for my $e (@$entries) {
    printf qq{<div class="entry"><span class="who">%s</span> <span class="when">%s UTC</span><br>%s</div>\n},
        $h->($e->{name}), $h->($e->{added}), $h->($e->{message});
}
print "</body>\n</html>\n";
$dbh->disconnect;
