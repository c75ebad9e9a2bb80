#!/usr/bin/perl
# A file upload (multipart/form-data) with CGI.pm: answers the file's
# name, size and MD5 digest.
use strict;
use warnings;
use CGI;
use Digest::MD5;

my $q = CGI->new;
print $q->header(-type => 'text/html', -charset => 'utf-8');
print <<'HTML';
<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>Upload</title><link rel="stylesheet" href="style.css"></head>
<body>
<h1>Upload</h1>
<nav><a href="index.html">&larr; all examples</a></nav>
HTML

if (my $fh = $q->upload('file')) {
    binmode $fh;
    my $md5  = Digest::MD5->new;
    my $size = 0;
    while (read $fh, my $chunk, 65536) {
        $size += length $chunk;
        $md5->add($chunk);
    }
    printf "<pre>name: %s\nsize: %d\nmd5: %s\n</pre>\n", $q->escapeHTML(scalar $q->param('file')), $size,
        $md5->hexdigest;
} else {
    print "<p>No file was sent: post a form with enctype=\"multipart/form-data\" and a field named \"file\".</p>\n";
}
print <<'HTML';
<form method="post" action="upload.pl" enctype="multipart/form-data">
  <label>File <input type="file" name="file"></label>
  <button>Upload</button>
</form>
</body>
</html>
HTML
