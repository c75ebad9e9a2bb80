# Locale changes beside other scripts, as the query names: locale_beside.pl?WAY+COUNT
#   flip     sets the German locale (LC_ALL) and the C locale again, COUNT
#            times; answers how often the German one was set (the runtime
#            under Wine refuses a setlocale now and then while another runs)
#   numbers  formats and parses numbers and checks module versions COUNT
#            times, none of it under `use locale`, so every answer is the C
#            locale's; answers how many came out otherwise, and the first few
use strict;
use warnings;
use POSIX ();
use Carp ();
use Win32 ();

my ($way, $count) = split /\+/, $ENV{QUERY_STRING} // '';
print "Content-Type: text/plain\n\n";
if ($way eq 'flip') {
    my $set = 0;
    for (1 .. $count) {
        $set++ if defined POSIX::setlocale(POSIX::LC_ALL(), 'German_Germany.1252');
        POSIX::setlocale(POSIX::LC_ALL(), 'C');
    }
    print "flipped $count set $set\n";
} elsif ($way eq 'numbers') {
    my @wrong;
    for my $n (1 .. $count) {
        my $text = '' . ($n + 0.5);          # a number made text
        my $number = 0 + "$n.25";            # a text read as a number
        my $formatted = sprintf '%.2f', $n / 4;
        push @wrong, "text $text" unless $text eq "$n.5";
        push @wrong, "number $number" unless $number == $n + 0.25;
        push @wrong, "sprintf $formatted" unless $formatted eq sprintf('%d.%02d', int($n / 4), ($n % 4) * 25);
        # What use Module VERSION does: the required version is a number.
        eval { Carp->VERSION(1.25); Win32->VERSION(0.27); 1 } or push @wrong, "version: $@";
    }
    print "wrong ", scalar(@wrong), "\n", map { "$_\n" } grep { defined } @wrong[0 .. 4];
} else {
    die "unknown way '$way'\n";
}
