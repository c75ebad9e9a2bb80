# The standard handles as descriptors, in the way the query names:
# handles.pl?WAY+FOLDER+MARK (URL-encoded parts). FOLDER is for the files the
# script writes; MARK a text that only this request writes (in capitals).
use strict;
use warnings;

my ($way, $folder, $mark) = map { s/%([0-9A-Fa-f]{2})/chr hex $1/ger } split /\+/, $ENV{QUERY_STRING} // '';
$mark = uc $mark;    # what the script writes differs from its URL (in the access log)
my $file = "$folder\\$way.txt";

$| = 1;
print "Content-Type: text/plain\n\n" unless $way eq 'carp';

my %ways = (
    # Each spelling of a copy of STDOUT or STDERR, written through and closed.
    dup_spellings => sub {
        my @spellings = (
            ['>&STDOUT'],     ['>&', \*STDOUT], ['>&', *STDOUT], ['>&', 'STDOUT'],
            ['>&1'],          ['>&=1'],         ['>&=', 1],      ['>&', fileno STDOUT],
            ['>&STDERR'],     ['>&', \*STDERR], ['>&2'],
        );
        for my $spelling (@spellings) {
            my $name = join ' ', map { ref $_ ? '\*' . *{$_}{NAME} : "$_" } @$spelling;
            my $copy;
            my $opened = @$spelling == 1 ? open($copy, $spelling->[0]) : open($copy, $spelling->[0], $spelling->[1]);
            if (!$opened) {
                print "failed: $name: $!\n";
                next;
            }
            print $copy "via $name $mark\n";
            close $copy;
        }
        print "fileno: ", join(' ', map { fileno $_ } \*STDIN, \*STDOUT, \*STDERR), "\n";
    },
    # STDOUT to a file and back from a saved copy.
    redirect => sub {
        print "before\n";
        open my $save, '>&', \*STDOUT or die "save: $!";
        open STDOUT, '>', $file or die "to file: $!";
        print "to the file $mark\n";
        system 1, 'cmd /c rem';    # a child started meanwhile changes nothing
        open STDOUT, '>&', $save or die "restore: $!";
        print "back\n", "file: ", slurp($file);
    },
    # STDERR to a file, then STDERR as a copy of STDOUT.
    redirect_stderr => sub {
        open my $save, '>&STDERR' or die "save: $!";
        open STDERR, '>', $file or die "to file: $!";
        print STDERR "error text to the file $mark\n";
        open STDERR, '>&STDOUT' or die "to stdout: $!";
        print STDERR "error text to the client\n";
        open STDERR, '>&', $save or die "restore: $!";
        print "file: ", slurp($file);
    },
    # close STDOUT, reopen it to a file (it gets descriptor 1 again), close
    # that, and come back through a copy saved first.
    close_reopen => sub {
        open my $save, '>&STDOUT' or die "save: $!";
        close STDOUT or die "close: $!";
        my $printed = do { no warnings; print STDOUT "lost $mark\n" } ? 'yes' : 'no';
        open STDOUT, '>', $file or die "reopen: $!";
        my $number = fileno STDOUT;
        print "in the file $mark\n";
        close STDOUT;
        open STDOUT, '>&', $save or die "restore: $!";
        print "printed while closed: $printed\n", "fileno after reopen: $number\n", "file: ", slurp($file);
    },
    # close STDIN: the next file opened gets descriptor 0, and again after
    # it was closed (as under perl.exe, where the lowest free number is 0).
    close_stdin => sub {
        close STDIN or die "close: $!";
        my @numbers;
        for (1 .. 2) {
            open my $in, '<', $0 or die "open: $!";
            push @numbers, fileno $in;
            close $in;
        }
        print "numbers: @numbers\n";
    },
    # Holds its request (and its own descriptors 0, 1 and 2) a while.
    hold => sub { print "holding\n"; sleep 4; print "held $mark\n" },
    # What the handles answer about themselves: those of a pipe.
    positions => sub {
        print "x" x 100, "\n";
        my @answers = (
            ['tell STDOUT',      tell(STDOUT)],
            ['tell STDIN',       tell(STDIN)],
            ['tell STDERR',      tell(STDERR)],
            ['seek STDOUT',      (seek(STDOUT, 0, 0) ? 1 : 0)],
            ['sysseek STDOUT',   (defined sysseek(STDOUT, 0, 1) ? 1 : 0)],
            ['truncate STDOUT',  (truncate(STDOUT, 0) ? 1 : 0)],
            ['-p STDOUT',        (-p STDOUT ? 1 : 0)],
            ['-p STDIN',         (-p STDIN ? 1 : 0)],
            ['-f STDOUT',        (-f STDOUT ? 1 : 0)],
            ['-t STDOUT',        (-t STDOUT ? 1 : 0)],
            ['stat STDERR',      scalar(() = stat STDERR)],
        );
        print "$_->[0]: $_->[1]\n" for @answers;
    },
    # CGI::Carp writes its head only when STDOUT is at position 0 or unknown.
    carp => sub {
        require CGI::Carp;
        CGI::Carp->import('fatalsToBrowser');
        die "carp died $mark\n";
    },
);

sub slurp {
    open my $f, '<', shift or return "no file\n";
    local $/;
    return <$f>;
}

my $action = $ways{$way} or die "no such way: $way\n";
$action->();
