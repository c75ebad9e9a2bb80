"""The install package as an administrator gets it: unpacked with unzip into
an empty folder outside the build, its own tobrin-server.exe serving a site
with the Tobrin.dll, Perl56.dll and lib/ of the package (the server maps .pl
to the Tobrin.dll beside it)."""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import urllib.request
import uuid
import zipfile

ROOT = os.environ.get("TOBRIN_ROOT") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
from tobrin_server import TobrinServer, windows_path  # noqa: E402

PACKAGE = os.environ.get("TOBRIN_PACKAGE") or ""
WINE_RUN = os.path.join(ROOT, "tools", "wine-run")

# A CGI.pm form and a script of compiled modules. Each answers where Perl
# found what it loaded, so the test sees that it came from the package.
CGI_SCRIPT = r"""use strict;
use warnings;
use CGI;
my $q = CGI->new;
print $q->header(-type => 'text/plain');
print "method=", $q->request_method, "\n";
print "name=", scalar $q->param('name'), "\n";
print "colours=", join(',', $q->multi_param('colour')), "\n";
print "from=$INC{'CGI.pm'}\n";
"""
COMPILED_SCRIPT = r"""use strict;
use warnings;
use POSIX qw(floor);
use List::Util qw(sum max);
use Digest::MD5 qw(md5_hex);
print "Content-Type: text/plain\n\n";
printf "floor=%d sum=%d max=%d\n", floor(-2.5), sum(1 .. 10), max(3, 92, 15);
print "md5=", md5_hex("tobrin"), "\n";
print "from=$_\n" for @DynaLoader::dl_shared_objects;
print STDERR "compiled: $ENV{QUERY_STRING}\n";
"""


# A last guard for one program's run: each ends by itself in seconds, but
# the first Wine program of a busy prefix (many servers on one wineserver)
# has taken minutes.
LONGEST_RUN = 600


def run_perl(top, *arguments, **options):
    """perl.exe of the package with `arguments`, its output captured; waits
    for it to end."""
    return subprocess.run([WINE_RUN, os.path.join(top, "perl.exe")] + list(arguments), capture_output=True,
                          timeout=LONGEST_RUN, **options)


def normal(path):
    """A Windows or Wine path compared without case or slash style."""
    return path.replace("\\", "/").lower()


class PackagedServer(TobrinServer):
    """tobrin-server.exe of the unpacked package, not of the build."""

    def __init__(self, exe, **kwargs):
        super().__init__(**kwargs)
        self.exe = exe

    def command(self):
        cmd = super().command()
        return [cmd[0], self.exe] + cmd[2:]


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(PACKAGE):
            raise AssertionError("the build wrote no package at %r" % PACKAGE)
        cls.folder = tempfile.mkdtemp(prefix="tobrin-package-")
        subprocess.run(["unzip", "-q", PACKAGE, "-d", cls.folder], check=True, timeout=LONGEST_RUN)
        tops = os.listdir(cls.folder)
        cls.top = os.path.join(cls.folder, tops[0]) if len(tops) == 1 else None
        cls.site = os.path.join(cls.folder, "site")
        os.mkdir(cls.site)
        for name, text in (("form.pl", CGI_SCRIPT), ("compiled.pl", COMPILED_SCRIPT)):
            with open(os.path.join(cls.site, name), "w") as f:
                f.write(text)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def test_contents(self):
        name = os.path.basename(PACKAGE)[:-len(".zip")]
        self.assertIsNotNone(self.top, "the package has one top folder")
        self.assertEqual(os.path.basename(self.top), name)
        with zipfile.ZipFile(PACKAGE) as z:
            links = [i.filename for i in z.infolist() if stat.S_ISLNK(i.external_attr >> 16)]
        self.assertEqual(links, [], "links in the package")
        for member in ("Tobrin.dll", "TobrinThreads.dll", "Perl56.dll", "perl.exe", "tobrin-server.exe", "tobrin-settings.reg",
                       "tobrin-eventsource.reg", "INSTALL.txt", "lib/CGI.pm", "lib/strict.pm",
                       "lib/auto/POSIX/POSIX.dll", "lib/auto/Digest/MD5/MD5.dll", "lib/DBI.pm",
                       "lib/auto/DBI/DBI.dll", "lib/auto/DBD/SQLite/SQLite.dll", "lib/auto/DBD/ODBC/ODBC.dll"):
            path = os.path.join(self.top, member)
            self.assertTrue(os.path.isfile(path) and not os.path.islink(path), "%s is not a file" % member)
        with open(os.path.join(self.top, "INSTALL.txt"), "rb") as f:
            install = f.read()
        version = name.split("-")[1]
        for text in (b"Tobrin " + version.encode(), b"Tobrin-Err.log", b"SOFTWARE\\Quorvane\\Tobrin", b"PerlMsg"):
            self.assertIn(text, install, "the install text does not mention %r" % text)
        self.assertNotIn(b"\n", install.replace(b"\r\n", b""), "the install text has bare line feeds")
        # It names every setting the settings file holds.
        with open(os.path.join(self.top, "tobrin-settings.reg"), "rb") as f:
            settings = re.findall(rb'^"(\w+)"=dword:', f.read(), re.M)
        self.assertTrue(settings)
        self.assertEqual([n for n in settings if n not in install], [], "settings the install text leaves out")

    def test_perl_exe_uses_the_package_library(self):
        out = run_perl(self.top, "-MCGI", "-MPOSIX", "-e", "print $INC{'CGI.pm'}, qq(\\n), POSIX::floor(2.5)")
        self.assertEqual(out.returncode, 0, out.stderr)
        lines = out.stdout.decode().split()
        self.assertEqual(len(lines), 2, out.stdout)
        self.assertTrue(normal(lines[0]).endswith(normal(windows_path(self.top)) + "/lib/cgi.pm"), lines)
        self.assertEqual(lines[1], "2")

    def test_config_names_the_unpacked_folder(self):
        """perl.exe -V and %Config name the folders of the install where it was
        unpacked (lib as privlib and archlib, site\\lib as sitelib and sitearch,
        the folder itself as bin), and site\\lib comes before lib in @INC."""
        self.assertTrue(os.path.isdir(os.path.join(self.top, "site", "lib")), "no site\\lib in the package")
        top = windows_path(self.top)
        expected = {"prefix": top, "bin": top, "scriptdir": top, "perlpath": top + "\\perl.exe",
                    "privlib": top + "\\lib", "archlib": top + "\\lib",
                    "sitelib": top + "\\site\\lib", "sitearch": top + "\\site\\lib"}
        names = sorted(expected)
        names += [n + "exp" for n in ("privlib", "archlib", "sitelib", "sitearch", "bin")]
        expected.update({n: expected[n[:-3]] for n in names if n.endswith("exp")})
        script = 'use Config; print "$_=$Config{$_}\\n" for @ARGV; print "INC=$_\\n" for @INC'
        out = run_perl(self.top, "-e", script, *names)
        self.assertEqual(out.returncode, 0, out.stderr)
        lines = out.stdout.decode().splitlines()
        config = dict(line.split("=", 1) for line in lines if not line.startswith("INC="))
        self.assertEqual({n: normal(v) for n, v in expected.items()}, {n: normal(v) for n, v in config.items()})
        inc = [normal(line[4:]) for line in lines if line.startswith("INC=")]
        self.assertEqual([normal(top + "/site/lib"), normal(top + "/lib")], inc)
        # perl -V reads the same values.
        out = run_perl(self.top, "-V:privlib", "-V:sitelib", "-V:bin")
        self.assertEqual([normal("privlib='%s\\lib';" % top), normal("sitelib='%s\\site\\lib';" % top),
                          normal("bin='%s';" % top)],
                         [normal(line.strip()) for line in out.stdout.decode().splitlines()], out.stderr)

    def test_makefile_pl_of_a_pure_perl_distribution(self):
        """ExtUtils::MakeMaker accepts the install's own Perl library (it
        checks that PERL_LIB is one) and writes a Makefile."""
        dist = tempfile.mkdtemp(prefix="tobrin-dist-")
        self.addCleanup(shutil.rmtree, dist, True)
        os.makedirs(os.path.join(dist, "lib", "Tiny"))
        with open(os.path.join(dist, "lib", "Tiny", "Thing.pm"), "w") as f:
            f.write("package Tiny::Thing;\nour $VERSION = '1.0';\n1;\n")
        with open(os.path.join(dist, "Makefile.PL"), "w") as f:
            f.write("use ExtUtils::MakeMaker;\n"
                    "WriteMakefile(NAME => 'Tiny::Thing', VERSION_FROM => 'lib/Tiny/Thing.pm');\n")
        out = run_perl(self.top, "Makefile.PL", cwd=dist)
        output = (out.stdout + out.stderr).decode(errors="replace")
        self.assertEqual(0, out.returncode, output)
        self.assertNotIn("seems not to be a perl library directory", output)
        with open(os.path.join(dist, "Makefile"), encoding="latin-1") as f:
            makefile = f.read()
        self.assertIn(normal("PERL_LIB = " + windows_path(self.top) + "\\lib\n"), normal(makefile))

    def test_served_by_the_package_server(self):
        exe = os.path.join(self.top, "tobrin-server.exe")
        top = normal(windows_path(self.top))
        mark = uuid.uuid4().hex
        with PackagedServer(exe, root=self.site) as server:
            form = urllib.parse.urlencode([("name", "a&b <c>"), ("colour", "red"), ("colour", "blue")]).encode()
            with urllib.request.urlopen(server.url + "/form.pl", data=form, timeout=60) as r:
                self.assertEqual(r.status, 200)
                cgi = dict(line.split("=", 1) for line in r.read().decode().splitlines())
            self.assertEqual((cgi["method"], cgi["name"], cgi["colours"]), ("POST", "a&b <c>", "red,blue"), cgi)
            self.assertEqual(normal(cgi["from"]), top + "/lib/cgi.pm")

            with urllib.request.urlopen(server.url + "/compiled.pl?" + mark, timeout=60) as r:
                self.assertEqual(r.status, 200)
                lines = r.read().decode().splitlines()
            self.assertEqual(lines[:2], ["floor=-3 sum=55 max=92", "md5=97dc1bc56c9de736b4a5f46c7336e72d"], lines)
            loaded = [normal(line[len("from="):]) for line in lines if line.startswith("from=")]
            self.assertTrue(loaded, lines)
            for dll in loaded:
                self.assertTrue(dll.startswith(top + "/lib/auto/"), "loaded from outside the package: %s" % dll)
            self.assertTrue(any(d.endswith("/posix/posix.dll") for d in loaded), loaded)
            self.assertTrue(any(d.endswith("/digest/md5/md5.dll") for d in loaded), loaded)
        # The error log is written beside the package's Tobrin.dll.
        with open(os.path.join(self.top, "Tobrin-Err.log"), encoding="latin-1") as f:
            self.assertIn("compiled: " + mark, f.read())


if __name__ == "__main__":
    unittest.main()
