"""Modules added to site\\lib by the module command's builder
(perl-build/module.sh, which `./tobrin module` runs): Debian source
packages that real applications needed, compiled and pure-Perl, a DBI
driver built against the box's DBI, and an unpacked CPAN distribution
folder, built against the project's Perl into a site\\lib of the test's
own; then a script served from there uses them."""

import os
import shutil
import subprocess
import tempfile
import unittest

from served_site import ServedSite, dist_file, windows_path

ROOT = os.environ["TOBRIN_ROOT"]

# Debian source package, and what it must install (compiled modules: a DLL).
PACKAGES = [
    ("libclone-perl", ["Clone.pm", "auto/Clone/Clone.dll"]),
    ("libparams-util-perl", ["Params/Util.pm", "auto/Params/Util/Util.dll"]),
    ("libtext-csv-xs-perl", ["Text/CSV_XS.pm", "auto/Text/CSV_XS/CSV_XS.dll"]),
    ("libclass-xsaccessor-perl", ["Class/XSAccessor.pm", "auto/Class/XSAccessor/XSAccessor.dll"]),
    ("libtemplate-perl", ["Template.pm", "Template/Stash/XS.pm", "auto/Template/Stash/XS/XS.dll"]),
    # a DBI driver, built against the DBI of the box (its headers in lib/auto/DBI)
    ("libdbd-sqlite3-perl", ["DBD/SQLite.pm", "auto/DBD/SQLite/SQLite.dll"]),
]

TINY_MAKEFILE = """use ExtUtils::MakeMaker;
WriteMakefile(NAME => 'Tiny::Greeting', VERSION_FROM => 'lib/Tiny/Greeting.pm');
"""
TINY_MODULE = """package Tiny::Greeting;
our $VERSION = '0.01';
sub greet { "hello, $_[0]" }
1;
"""


class SiteModules(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tobrin-site-modules-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        cls.site_lib = os.path.join(cls.folder, "site", "lib")
        cls.tiny = os.path.join(cls.folder, "Tiny-Greeting-0.01")
        os.makedirs(os.path.join(cls.tiny, "lib", "Tiny"))
        with open(os.path.join(cls.tiny, "Makefile.PL"), "w") as f:
            f.write(TINY_MAKEFILE)
        with open(os.path.join(cls.tiny, "lib", "Tiny", "Greeting.pm"), "w") as f:
            f.write(TINY_MODULE)
        perl_dir = os.path.dirname(os.path.realpath(dist_file("lib")))
        names = [name for name, _ in PACKAGES] + [cls.tiny]
        result = subprocess.run([os.path.join(ROOT, "perl-build", "module.sh"), perl_dir, cls.site_lib] + names,
                                capture_output=True, timeout=1800)
        cls.output = (result.stdout + result.stderr).decode(errors="replace")
        if result.returncode != 0:
            raise AssertionError("module.sh failed:\n" + cls.output[-5000:])

    def test_each_package_installs_its_modules(self):
        for name, files in PACKAGES + [("Tiny-Greeting-0.01", ["Tiny/Greeting.pm"])]:
            with self.subTest(name):
                self.assertRegex(self.output, r"(?m)^%s: \d+ modules, \d+ compiled, into " % name)
                missing = [f for f in files if not os.path.isfile(os.path.join(self.site_lib, f))]
                self.assertEqual([], missing, "%s did not install" % name)

    def test_a_script_uses_them_from_site_lib(self):
        with ServedSite(site_lib=self.site_lib) as site:
            response = site.get("/t/site_modules.pl")
            self.assertEqual(200, response.status, "%r\n%s" % (response, site.error_log()[-3000:]))
            lines = response.text().splitlines()
            site_lib = windows_path(os.path.join(site.ext, "site", "lib")).replace("\\", "/").lower()
        self.assertEqual(["clone: 2 9", "csv: a|b,c|d", "params: array none", "accessor: 12",
                          "template: Hello World, 1, 2", "tiny: hello, site", "sqlite: 42"], lines[:7])
        sources = [line.split(": ", 1)[1].replace("\\", "/").lower() for line in lines[7:]]
        self.assertEqual(9, len(sources), lines)
        for source in sources:
            self.assertTrue(source.startswith(site_lib + "/"), "loaded from outside site\\lib: %s" % source)


if __name__ == "__main__":
    unittest.main()
