"""Perl scripts run by Tobrin.dll inside the project's web server: the
response head the module builds from the script's headers, redirects, a
script's own status, a missing script, short output, and the error text in
the browser and the error log with debug output on and off."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("TOBRIN_ROOT", ""), "tests", "harness"))
from tobrin_server import TobrinServer  # noqa: E402

from support import winetrace as wt  # noqa: E402
from e2e.http_exchange import get  # noqa: E402

SCRIPTS = {
    "headers.pl": 'print "Content-type: text/plain\\n\\nhello\\n";\n',
    "redirect.pl": 'print "Location: /elsewhere\\n\\n";\n',
    "status.pl": 'print "Status: 404 Not Found\\nContent-type: text/plain\\n\\ngone\\n";\n',
    "short.pl": 'print "ok";\n',
    "stderr.pl": 'print STDERR "bad <thing> & more\\n"; print "Content-type: text/html\\n\\nbody";\n',
}


class ScriptsThroughServer(unittest.TestCase):
    """Each test starts a server, since the settings are read when the
    server loads the module."""

    @classmethod
    def setUpClass(cls):
        cls.key = wt.SettingsKey().__enter__()
        cls.scratch = wt.ScratchFolder().__enter__()
        # The module and Perl in a folder of their own, so that the error log
        # beside the module belongs to this test.
        cls.ext = cls.scratch.sub("ext")
        for name in ("Tobrin.dll", "Perl56.dll"):
            os.symlink(os.path.join(wt.DIST, name), os.path.join(cls.ext, name))
        os.symlink(os.path.realpath(os.path.join(wt.DIST, "lib")), os.path.join(cls.ext, "lib"))
        cls.site = cls.scratch.sub("site")
        for name, text in SCRIPTS.items():
            with open(os.path.join(cls.site, name), "w") as script:
                script.write(text)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.__exit__(None, None, None)
        cls.key.__exit__(None, None, None)

    def serve(self, debug_output=False):
        self.key.write(['"EnableDebugOutput"=dword:0000000%d' % int(debug_output)])
        module = wt.windows_path(os.path.join(self.ext, "Tobrin.dll"))
        return TobrinServer(root=self.site, args=["--map", ".pl=" + module])

    def error_log(self):
        path = os.path.join(self.ext, "Tobrin-Err.log")
        if not os.path.exists(path):
            return b""
        with open(path, "rb") as log:
            return log.read()

    def test_response_heads(self):
        with self.serve() as server:
            response = get(server.port, "/headers.pl")
            self.assertRegex(response.status_line, r"^HTTP/1\.[01] 200 OK$")
            self.assertIn("date", response.headers)
            self.assertIn("server", response.headers)
            self.assertEqual("text/plain", response.headers.get("content-type"))
            self.assertEqual(b"hello\r\n", response.body, "Perl writes its standard output in text mode")

            response = get(server.port, "/redirect.pl")
            self.assertRegex(response.status_line, r"^HTTP/1\.[01] 302 Found$")
            self.assertEqual("/elsewhere", response.headers.get("location"))

            response = get(server.port, "/status.pl")
            self.assertRegex(response.status_line, r"^HTTP/1\.[01] 404 Not Found$")
            self.assertIn("date", response.headers)
            self.assertEqual(b"gone\r\n", response.body)

            self.assertEqual(404, get(server.port, "/missing.pl").status)

            response = get(server.port, "/short.pl")
            self.assertRegex(response.status_line, r"^HTTP/1\.[01] 500 Internal Server Error$",
                             "output that is no CGI response")

    def test_error_text_with_debug_output_off(self):
        before = self.error_log()
        with self.serve(debug_output=False) as server:
            response = get(server.port, "/stderr.pl")
        self.assertEqual(b"body", response.body)
        entry = self.error_log()[len(before):]
        self.assertIn(b"stderr.pl' error message at: ", entry)
        self.assertIn(b"bad <thing> & more\r\n", entry)

    def test_error_text_with_debug_output_on(self):
        with self.serve(debug_output=True) as server:
            response = get(server.port, "/stderr.pl")
        self.assertEqual(b"body" + b"bad &lt;thing&gt; &amp; more\r\n<br>", response.body)


if __name__ == "__main__":
    unittest.main()
