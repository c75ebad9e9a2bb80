"""The request entry and the response head through the project's web server:
a test build of the module (no Perl run; its script run writes a plain text
page naming the script path it was given) mapped to ".pl"."""

import os
import re
import shutil
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("TOBRIN_ROOT", ""), "tests", "harness"))
from tobrin_server import TobrinServer  # noqa: E402

from support import winetrace as wt  # noqa: E402
from e2e.http_exchange import get  # noqa: E402

DATE_LINE = re.compile(r"^(Sun|Mon|Tue|Wed|Thu|Fri|Sat), \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT$")


class FrontThroughServer(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.scratch = wt.ScratchFolder().__enter__()
        module_dir = cls.scratch.sub("ext")
        shutil.copy(os.path.join(wt.TEST_PROGRAMS, "TobrinTestModule.dll"), os.path.join(module_dir, "Tobrin.dll"))
        shutil.copy(os.path.join(wt.TEST_PROGRAMS, "fake-perl-complete.dll"), os.path.join(module_dir, "Perl56.dll"))
        cls.site = cls.scratch.sub("site")
        os.makedirs(os.path.join(cls.site, "cgi", "test.pl.d"))
        for name in ("cgi/test.pl", "cgi/test.pl.d/test.pl"):
            with open(os.path.join(cls.site, name), "w") as script:
                script.write("print 1;\n")
        module = wt.windows_path(os.path.join(module_dir, "Tobrin.dll"))
        cls.server = TobrinServer(root=cls.site, args=["--map", ".pl=" + module]).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.scratch.__exit__(None, None, None)

    def test_script_path_and_response_head(self):
        cases = [
            ("/cgi/test.pl", "cgi\\test.pl"),
            ("/cgi/test.pl/extra/info?x=1", "cgi\\test.pl"),
            ("/cgi/test.pl.d/test.pl", "cgi\\test.pl.d\\test.pl"),
        ]
        for target, script in cases:
            with self.subTest(target):
                response = get(self.server.port, target)
                self.assertEqual(200, response.status, response.raw[:300])
                self.assertRegex(response.status_line, r"^HTTP/1\.[01] 200 OK$")
                self.assertRegex(response.headers.get("date", ""), DATE_LINE)
                self.assertIn("server", response.headers)
                self.assertEqual("text/plain", response.headers.get("content-type"))
                self.assertEqual((wt.windows_path(self.site) + "\\" + script).lower(),
                                 response.body.decode("latin-1").lower())

    def test_missing_script_answers_404(self):
        self.assertEqual(404, get(self.server.port, "/cgi/none.pl").status)


if __name__ == "__main__":
    unittest.main()
