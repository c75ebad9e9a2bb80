#!/usr/bin/perl
# config-install-folder.pl LIBDIR
#
# Makes the target's Config name the folders of the install wherever it was
# unpacked, as @INC does: Config.pm finds the install folder as the parent of
# the lib\ folder it was loaded from, and every path under the configured
# prefix (C:\perl) in %Config, Config.pm's own values, `perl -V` and
# config_sh() names that folder instead. So privlib and archlib are its
# lib\, sitelib and sitearch its site\lib, bin its own folder (configure.sh
# puts bin at the prefix itself: perl.exe sits beside Perl56.dll).
use strict;
use warnings;

my $lib = shift or die "usage: $0 LIBDIR\n";

sub edit {
    my ($file, $change) = @_;
    open my $in, '<', $file or die "$file: $!\n";
    local $/;
    my $text = <$in>;
    close $in;
    $change->($text) or die "$file: not in the expected form\n";
    open my $out, '>', $file or die "$file: $!\n";
    print {$out} $text;
    close $out or die "$file: $!\n";
}

my $find_folder = <<'PERL';

# The install folder: the parent of the lib folder this file was loaded
# from, with Windows separators (C:\Tobrin for C:\Tobrin\lib\Config.pm).
my $install_folder = __FILE__ =~ s{[\\/]+[^\\/]+[\\/]+Config\.pm\z}{}ir =~ tr{/}{\\}r;
sub _install_folder { $install_folder }
PERL
edit("$lib/Config.pm", sub {
    # Config.pm's own values are single-quoted with doubled backslashes.
    $_[0] =~ s{'C:\\\\perl(?=[\\'])}{_install_folder() . '}g
        and $_[0] =~ s{^(our \( %Config, \$VERSION \);\n)}{$1$find_folder}m;
});

my $relocate = <<'PERL';
# The configured prefix is the install folder (Config.pm).
s{C:\\perl(?=[\\'" ])}{Config::_install_folder()}ge;
PERL
edit("$lib/Config_heavy.pl", sub {
    # After the configuration text is read in, before anything looks at it.
    $_[0] =~ s{^(\$_ = <<'!END!';\n.*?^!END!\n)}{$1$relocate}ms;
});

# Nothing else of the prefix is left in Config.pm.
edit("$lib/Config.pm", sub { $_[0] !~ /C:\\\\perl/ });
