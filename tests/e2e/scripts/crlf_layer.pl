#!/usr/bin/perl
# Reads files through the :crlf layer in every way a script can and checks
# each result against the file's raw bytes: a line read in text mode is the
# raw line (up to and with its LF) with a CR LF ending turned into LF, and
# tell() is the raw offset. Files put CR LF pairs, lone CRs and CR CR LF
# across the layer's buffer ends. Prints "ok NAME" or "not ok NAME: ..."
# per check; as a CGI script (GATEWAY_INTERFACE set) after a text header.
use strict;
use warnings;
use File::Temp qw(tempdir);
use IO::Handle;

binmode STDOUT;
print "Content-Type: text/plain\r\n\r\n" if $ENV{GATEWAY_INTERFACE};

my $dir = tempdir("crlf-layer-XXXXXX", TMPDIR => 1, CLEANUP => 1);
my $buffer = 8192;    # the layer's buffer size

# Contents: name => raw bytes.
my %files;
{
    # Lines of 1..97 bytes with every ending, so that line ends fall on and
    # around every buffer end; a small generator of our own keeps the same
    # bytes on every platform.
    my ($seed, $text) = (12345, "");    # exact in a double: no 64-bit integers needed
    my @endings = ("\r\n", "\n", "\r\r\n", "\rx\n", "\n\r\n");
    while (length($text) < 5 * $buffer) {
        $seed = ($seed * 69069 + 1) % 4294967296;
        my $length = 1 + ($seed >> 8) % 97;
        $text .= chr(97 + $length % 26) x $length . $endings[($seed >> 4) % @endings];
    }
    $files{mixed} = $text;
}
$files{lf_only}     = join "", map { "line $_ " . ("." x ($_ % 61)) . "\n" } 1 .. 2000;
$files{crlf_only}   = join "", map { "line $_ " . ("." x ($_ % 61)) . "\r\n" } 1 .. 2000;
# A CR LF whose CR is the last byte of a buffer, and one whose LF is.
for my $at ($buffer - 1, $buffer, $buffer + 1) {
    $files{"pair_at_$at"} = ("a" x ($at - 1)) . "\r\n" . "tail\r\n" . ("b" x $buffer) . "\r\nend";
}
$files{cr_at_end}   = "first\r\nsecond\r";
$files{lone_crs}    = "a\rb\r\rc\r\n\r\r\n\rd";
$files{empty}       = "";
$files{cr_only}     = "\r";

sub write_raw {
    my ($path, $bytes) = @_;
    open my $out, '>:raw', $path or die "$path: $!";
    print $out $bytes;
    close $out or die "$path: $!";
}

# Raw lines (each up to and with its LF) and what text mode makes of them.
sub raw_lines { my ($bytes) = @_; return $bytes =~ /([^\n]*\n|[^\n]+\z)/g }
sub text_of { my ($raw) = @_; (my $t = $raw) =~ s/\r\n/\n/g; return $t }

sub show {
    my ($s) = @_;
    return "undef" unless defined $s;
    return join "", map { /[ -~]/ ? $_ : sprintf("\\x%02x", ord) } split //, substr($s, 0, 40);
}

my $failures = 0;
sub check {
    my ($name, $got, $want) = @_;
    my $n = @$want > @$got ? @$want : @$got;
    for my $i (0 .. $n - 1) {
        my ($g, $w) = ($got->[$i], $want->[$i]);
        next if defined $g && defined $w && $g eq $w;
        next if !defined $g && !defined $w;
        print "not ok $name: item $i is \"", show($g), "\", expected \"", show($w), "\"\n";
        $failures++;
        return;
    }
    print "ok $name\n";
}

for my $name (sort keys %files) {
    my $raw = $files{$name};
    my $path = "$dir/$name.txt";
    write_raw($path, $raw);
    my @raw = raw_lines($raw);
    my @want = map { text_of($_) } @raw;
    my @ends;    # raw offset after each line
    my $at = 0;
    push @ends, $at += length for @raw;

    # readline, with tell after each line
    open my $in, '<:crlf', $path or die "$path: $!";
    my (@got, @tells);
    while (defined(my $line = <$in>)) {
        push @got, $line;
        push @tells, tell $in;
    }
    close $in;
    check("$name readline", \@got, \@want);
    check("$name tell", \@tells, \@ends);

    # slurp, and read() in odd sizes, and getc
    open $in, '<:crlf', $path or die;
    my $all = do { local $/; <$in> };
    close $in;
    check("$name slurp", [$all // ""], [text_of($raw)]);
    for my $size (1, 7, 4099, $buffer + 3) {
        open $in, '<:crlf', $path or die;
        my ($text, $part) = ("", "");
        $text .= $part while read($in, $part, $size);
        close $in;
        check("$name read $size", [$text], [text_of($raw)]);
    }
    open $in, '<:crlf', $path or die;
    my $chars = "";
    while (defined(my $c = getc $in)) { $chars .= $c }
    close $in;
    check("$name getc", [$chars], [text_of($raw)]);

    # seek to every third line's start (backwards and forwards) and read on
    open $in, '<:crlf', $path or die;
    my (@seek_got, @seek_want);
    for my $i (reverse(grep { $_ % 3 == 0 } 0 .. $#raw), grep { $_ % 5 == 1 } 0 .. $#raw) {
        seek $in, $i ? $ends[$i - 1] : 0, 0 or die "seek: $!";
        push @seek_got, scalar <$in>, tell $in;
        push @seek_want, $want[$i], $ends[$i];
    }
    close $in;
    check("$name seek and readline", \@seek_got, \@seek_want);

    # binmode mid-stream: some lines in text mode, bytes in raw mode, back
    # to text mode for the rest
    for my $k (1, int(@raw / 2), $#raw) {
        next if $k < 0 || $k > @raw;
        open $in, '<:crlf', $path or die;
        my @mid;
        push @mid, scalar <$in> for 1 .. $k;
        my $offset = $k ? $ends[$k - 1] : 0;
        binmode $in;
        my $bytes = "";
        read($in, $bytes, 100);
        binmode $in, ':crlf';
        my $rest = do { local $/; <$in> };
        close $in;
        check("$name binmode after $k lines", [@mid, $bytes, $rest // ""],
              [@want[0 .. $k - 1], substr($raw, $offset, 100),
               text_of(length($raw) > $offset + 100 ? substr($raw, $offset + 100) : "")]);
    }

    # ungetc puts a byte back in front of what comes next
    open $in, '<:crlf', $path or die;
    my $first = <$in>;
    if (defined $first) {
        $in->ungetc(ord "Q");
        my $next = <$in>;
        check("$name ungetc", [$next], [@raw > 1 ? "Q$want[1]" : "Q"]);
    }
    close $in;

    # a handle both read and written: lines read, one byte overwritten at a
    # line's start, everything read again from the start
    next unless @raw > 2;
    open my $rw, '+<:crlf', $path or die;
    my $skip = <$rw>;
    $skip = <$rw>;
    seek $rw, tell($rw), 0;
    print $rw "W";
    seek $rw, 0, 0;
    my @after = <$rw>;
    close $rw;
    (my $changed = $raw) =~ s/\A(.{$ends[1]})./$1W/s;
    check("$name write between reads", \@after, [map { text_of($_) } raw_lines($changed)]);
}
print $failures ? "$failures failed\n" : "all passed\n";
