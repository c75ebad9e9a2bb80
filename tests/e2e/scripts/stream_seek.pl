# Which streams seek: a line per case with what seek answered ("1", or "0"
# and the error) and, for a file, what the stream read afterwards.
use strict;
use warnings;
use Errno ();

print "Content-Type: text/plain\n\n";

sub seek_answer {
    my ($handle) = @_;
    return '1' if seek($handle, 0, 0);
    return $! == Errno::ESPIPE() ? '0 ESPIPE' : '0 ' . ($! + 0) . " $!";
}

open my $file, '<', __FILE__ or die "cannot open the script: $!\n";
my $first = readline $file;
open my $file_again, '<&=', $file or die "cannot share the file's descriptor: $!\n";
for ([file => $file], ['file shared' => $file_again]) {
    my ($name, $handle) = @$_;
    my $answer = seek_answer($handle);
    my $next = readline($handle) // 'eof';
    print "$name: $answer; then ", ($next eq $first ? 'the first line' : $next), "\n";
}

open my $pipe, '-|', $^X, '-e', 'print "a\nb\nc\n"' or die "no pipe: $!\n";
readline $pipe;
open my $pipe_again, '<&=', $pipe or die "cannot share the pipe's descriptor: $!\n";
print "pipe: ", seek_answer($pipe), "\n";
print "pipe shared: ", seek_answer($pipe_again), "\n";
close $pipe;
