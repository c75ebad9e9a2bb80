#!perl -u
# -u asks Perl to dump itself after compiling (an undump switch)
print "Content-Type: text/plain\n\nran\n";
