"""Real applications as CGI programs, unchanged, with their libraries from
Debian's packages in the site's library folder (apps/libraries.sh): each
request answered by Tobrin the same as by perl.exe through the server's
--cgi map in the same server and run (status, headers but Date, Server,
Content-Length and Connection, body; cookie values and dates aside).

Mojolicious::Lite, a plain PSGI application through Plack::Handler::CGI,
CGI::Application (path-info run modes), HTML::Mason's CGI handler (with
Params::Validate's pure-Perl switch) and a Dancer2 application through
Plack::Handler::CGI (with Clone, a compiled module without a pure-Perl form,
built against the project's Perl by perl-build/module.sh). Each has routes
with placeholders, query and form parameters, a JSON answer, a redirect, a
404, an exception page and a cookie that counts."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from served_site import ServedSite
from tobrin_server import dist_dir

APPS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "apps")
FORM = ("POST", "/form", b"a=1&b=two+words", [("Content-Type", "application/x-www-form-urlencoded")])
# label, method, path after the script, body, headers
REQUESTS = [
    ("home", "GET", "/", b"", []),
    ("placeholder", "GET", "/hello/world", b"", []),
    ("placeholders and a query", "GET", "/item/42/part?q=x%20y", b"", []),
    ("form parameters",) + FORM,
    ("JSON", "GET", "/json?name=n%C3%A9", b"", []),
    ("redirect", "GET", "/go", b"", []),
    ("404", "GET", "/nothing/here", b"", []),
    ("exception", "GET", "/boom", b"", []),
]
LEFT_OUT = {"date", "server", "content-length", "connection"}


def perl_build():
    """The Perl build the project was built with (its compiled modules are
    built against it)."""
    with open(os.path.join(dist_dir(), "..", "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("TOBRIN_PERL_DIR:PATH="):
                return line.split("=", 1)[1].strip()
    raise AssertionError("the build names no Perl build (TOBRIN_PERL_DIR)")


def comparable(response):
    """(status line, headers, body) with the script's .cgi twin named .pl and
    cookie values and dates replaced."""
    head, _, body = response.raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").replace(".cgi", ".pl").split("\r\n")
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.lower() in LEFT_OUT:
            continue
        if name.lower() == "set-cookie":
            value = re.sub(r"=[^;]*", "=*", value, count=1)
            value = re.sub(r"(?i)(expires=)[^;]*", r"\1*", value)
        headers.append((name.lower(), value.strip()))
    return lines[0], sorted(headers), body.replace(b".cgi", b".pl")


class Applications(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        libraries = subprocess.run([os.path.join(APPS, "libraries.sh"), perl_build()], check=True,
                                   stdout=subprocess.PIPE, text=True, timeout=1800).stdout.strip()
        cls.folder = tempfile.mkdtemp(prefix="tobrin-apps-")
        for name in os.listdir(APPS):
            if name != "libraries.sh":
                os.symlink(os.path.join(APPS, name), os.path.join(cls.folder, name))
        os.symlink(libraries, os.path.join(cls.folder, "lib"))
        # perl.exe compiles a framework for every request: under a loaded
        # machine that may take longer than the server's default time limit.
        cls.site = ServedSite(twins={"apps": cls.folder}, server_args=["--timeout", "300"]).start()

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def both(self, method, target, body=b"", headers=()):
        ours = self.site.request(method, target, body, list(headers))
        theirs = self.site.request(method, self.site.twin(target), body, list(headers))
        return ours, theirs

    def check_app(self, script, expected):
        """Every request the same through Tobrin as through perl.exe, and
        Tobrin's answer as `expected` says (status, text the body holds)."""
        for label, method, path, body, headers in REQUESTS:
            with self.subTest(label):
                ours, theirs = self.both(method, "/apps/%s%s" % (script, path), body, headers)
                self.assertEqual(comparable(theirs), comparable(ours), self.site.server.stderr()[-1500:])
                status, text = expected[label]
                self.assertEqual(status, ours.status, ours)
                self.assertIn(text, ours.body, ours)
        # The cookie that counts: each side with the cookie it was given.
        with self.subTest("cookie"):
            counts = []
            for target in ("/apps/%s/count" % script, self.site.twin("/apps/%s/count" % script)):
                cookie, seen = [], []
                for _ in range(3):
                    response = self.site.request("GET", target, headers=cookie)
                    self.assertEqual(200, response.status, response)
                    seen.append(response.body)
                    set_cookie = response.headers.get("set-cookie", "")
                    cookie = [("Cookie", set_cookie.split(";")[0])] if set_cookie else []
                counts.append(seen)
            self.assertEqual([b"count 1", b"count 2", b"count 3"], counts[0])
            self.assertEqual(counts[1], counts[0])

    def test_mojolicious_lite(self):
        self.check_app("mojo.pl", {
            "home": (200, b"home"), "placeholder": (200, b"hello world"),
            "placeholders and a query": (200, b"42,part,x y"), "form parameters": (200, b"form a=1,b=two words"),
            "JSON": (200, b'"list":[1,2,3]'), "redirect": (302, b""), "404": (404, b"No page here: nothing/here"),
            "exception": (500, b"Failed: boom in the application"),
        })

    def test_psgi_through_plack_handler_cgi(self):
        self.check_app("psgi.pl", {
            "home": (200, b"home"), "placeholder": (200, b"hello world"),
            "placeholders and a query": (200, b"42,part,x y"), "form parameters": (200, b"form a=1,b=two words"),
            "JSON": (200, b'{"list":[1,2,3],"name":"n\xc3\xa9"}'), "redirect": (302, b""),
            "404": (404, b"No page here: /nothing/here"), "exception": (500, b"Failed: boom in the application"),
        })

    def test_cgi_application_with_path_info_run_modes(self):
        self.check_app("cgiapp.pl", {
            "home": (200, b"home"), "placeholder": (200, b"hello world"),
            "placeholders and a query": (200, b"42,part,x y"), "form parameters": (200, b"form a=1,b=two words"),
            "JSON": (200, b'{"list":[1,2,3],"name":"n\xc3\xa9"}'), "redirect": (302, b""),
            "404": (404, b"No page here: /nothing/here"), "exception": (500, b"Failed: boom in the application"),
        })

    def test_html_mason_cgi_handler(self):
        # Params::Validate's compiled part is not in this Perl: mason.pl sets
        # its documented pure-Perl switch (PARAMS_VALIDATE_IMPLEMENTATION=PP).
        self.check_app("mason.pl", {
            "home": (200, b"home"), "placeholder": (200, b"hello world"),
            "placeholders and a query": (200, b"42,part,x y"), "form parameters": (200, b"form a=1,b=two words"),
            "JSON": (200, b'{"list":[1,2,3],"name":"n\xc3\xa9"}'), "redirect": (302, b""),
            "404": (404, b"No page here: /nothing/here"),
            # Mason's own error mode ("output") shows the error as the page.
            "exception": (200, b"boom in the application\n\nStack:"),
        })

    def test_dancer2_through_plack_handler_cgi(self):
        self.check_app("dancer.pl", {
            "home": (200, b"home"), "placeholder": (200, b"hello world"),
            "placeholders and a query": (200, b"42,part,x y"), "form parameters": (200, b"form a=1,b=two words"),
            "JSON": (200, b'[{"list":[1,2,3]},{"name":"n\xc3\xa9"}]'), "redirect": (302, b""),
            "404": (404, b"No page here: /nothing/here"),
            # Dancer2's own error page in production.
            "exception": (500, b"Error 500 - Internal Server Error"),
        })


if __name__ == "__main__":
    unittest.main()
