"""%ENV is the request's environment: its CGI variables and headers beside
the server process's own environment, as a CGI program's %ENV is; compared
with perl.exe run through the server's --cgi map in the same server."""

import os
import re
import unittest

from served_site import ServedSite, SiteTest

TWINS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "twins")

# What the server process's own environment holds in the request's place.
FORGED = {"REMOTE_USER": "admin", "AUTH_TYPE": "Basic", "HTTPS": "on", "QUERY_STRING": "forged=1",
          "PATH_INFO": "/forged", "HTTP_HOST": "forged.invalid", "HTTP_X_FORGED": "1", "SERVER_PORT": "1",
          "CONTENT_LENGTH": "99", "TOBRIN_E2E_PROCESS": "kept"}

# Names that are the request's: never the server process's.
REQUEST_NAME = re.compile(r"^(HTTP_|SERVER_|REMOTE_|AUTH_TYPE$|CONTENT_|DOCUMENT_ROOT$|GATEWAY_INTERFACE$|HTTPS$|"
                          r"PATH_INFO$|PATH_TRANSLATED$|QUERY_STRING$|REQUEST_|SCRIPT_)")


class Environment(SiteTest):

    def lookup(self, names, method="GET", body=b"", headers=(), **options):
        """{name: value or None} as the script saw them."""
        target = "/t/getenv.pl?" + "+".join(names)
        if method == "POST":
            response = self.site.post(target, body, "application/x-e2e", headers, **options)
        else:
            response = self.site.request(method, target, headers=headers, **options)
        self.assertEqual(200, response.status, response)
        seen = {}
        for line in response.body.decode("latin-1").split("\n")[:-1]:
            name, eq, value = line.partition("=")
            seen[name if eq else line[:-len(" is not set")]] = value if eq else None
        return seen

    def test_request_record_variables(self):
        names = ["REQUEST_METHOD", "QUERY_STRING", "CONTENT_LENGTH", "CONTENT_TYPE", "PATH_INFO", "PATH_TRANSLATED"]
        seen = self.lookup(names, "POST", b"x" * 512)
        self.assertEqual({
            "REQUEST_METHOD": "POST",
            "QUERY_STRING": "+".join(names),
            "CONTENT_LENGTH": "512",
            "CONTENT_TYPE": "application/x-e2e",
            "PATH_INFO": "",
            "PATH_TRANSLATED": None,
        }, seen)

    def test_get_has_an_empty_body(self):
        seen = self.lookup(["REQUEST_METHOD", "CONTENT_LENGTH"])
        self.assertEqual({"REQUEST_METHOD": "GET", "CONTENT_LENGTH": "0"}, seen)

    def test_server_variables_and_the_host_entries(self):
        seen = self.lookup(["SERVER_PORT", "SCRIPT_NAME", "GATEWAY_INTERFACE", "REMOTE_ADDR", "PerlHost", "PerlXS"])
        self.assertEqual({
            "SERVER_PORT": str(self.site.server.port),
            "SCRIPT_NAME": "/t/getenv.pl",
            "GATEWAY_INTERFACE": "CGI/1.1",
            "REMOTE_ADDR": "127.0.0.1",
            "PerlHost": "Tobrin",
            "PerlXS": "Tobrin",
        }, seen)

    def test_request_headers(self):
        cases = [
            ("custom header", [("X-Tobrin-Test", "a value, with spaces")], {"HTTP_X_TOBRIN_TEST": "a value, with spaces"}),
            ("a header named like another", [("X-HTTP-Host", "wrong")], {"HTTP_HOST": "127.0.0.1:%d" % self.site.server.port}),
            ("no header of that name", [], {"HTTP_X_TOBRIN_ABSENT": None}),
        ]
        for label, headers, expected in cases:
            with self.subTest(label):
                self.assertEqual(expected, self.lookup(list(expected), headers=headers))

    def test_no_host_header_is_not_answered_from_a_longer_name(self):
        seen = self.lookup(["HTTP_HOST", "HTTP_X_HTTP_HOST"], headers=[("X-HTTP-Host", "wrong")],
                           version="HTTP/1.0", host=False)
        self.assertEqual({"HTTP_HOST": None, "HTTP_X_HTTP_HOST": "wrong"}, seen)

    def test_values_longer_than_2048_bytes(self):
        long_header = "h" * 3000 + "-end"
        seen = self.lookup(["HTTP_X_LONG", "REQUEST_METHOD", "HTTP_X_SHORT"],
                           headers=[("X-Long", long_header), ("X-Short", "s")])
        self.assertEqual({"HTTP_X_LONG": long_header, "REQUEST_METHOD": "GET", "HTTP_X_SHORT": "s"}, seen)
        long_query = ["QUERY_STRING"] + ["NAME%d" % i for i in range(400)]
        seen = self.lookup(long_query)
        self.assertEqual("+".join(long_query), seen["QUERY_STRING"])

    def test_a_name_no_one_has(self):
        self.assertEqual({"TOBRIN_NO_SUCH_VARIABLE_4711": None}, self.lookup(["TOBRIN_NO_SUCH_VARIABLE_4711"]))

    def test_a_variable_set_by_a_script_stays_in_its_request(self):
        for attempt in ("first", "second"):
            with self.subTest(attempt):
                response = self.site.get("/t/setenv.pl?from-the-request")
                self.assertEqual("before: unset\nafter: set by a script\nquery: replaced\n", response.text())
        self.assertEqual({"TOBRIN_E2E_SET": None}, self.lookup(["TOBRIN_E2E_SET"]))


def parse_environment(text):
    """({name: value} of the starting %ENV, [other lines]) from environment.pl."""
    start, lines = {}, []
    for line in text.split("\n")[:-1]:
        if line.startswith("env "):
            name, _, value = line[4:].partition("=")
            start[name] = value
        else:
            lines.append(line)
    return start, lines


class RequestEnvironment(SiteTest):
    """A server started with CGI names in its own environment."""
    site_options = {"env": FORGED, "twins": {"cmp": TWINS}}

    REQUESTS = [
        # label, method, target, body, headers
        ("plain GET", "GET", "/cmp/environment.pl", b"", [("X-Gone", "here"), ("User-Agent", "e2e")]),
        ("query and path info", "GET", "/cmp/environment.pl/a/b%20c?q=1&r=%2F", b"", [("X-Gone", "here")]),
        ("POST with a body", "POST", "/cmp/environment.pl?x", b"a=1&b=2",
         [("Content-Type", "application/x-www-form-urlencoded"), ("X-Gone", "here"), ("Cookie", "s=1")]),
    ]

    def run_both(self, method, target, body, headers, **options):
        """(Tobrin's, perl.exe's) parsed answers of environment.pl."""
        answers = []
        for url in (target, self.site.twin(target)):
            response = self.site.request(method, url, body, headers, **options)
            self.assertEqual(200, response.status, response)
            text = response.body.decode("latin-1").replace(".cgi", ".pl")
            answers.append(parse_environment(text))
        return answers

    def test_starts_with_the_request_as_perl_exe_does(self):
        for label, method, target, body, headers in self.REQUESTS:
            with self.subTest(label):
                (ours, lines), (theirs, their_lines) = self.run_both(method, target, body, headers)
                request = lambda env: {n: v for n, v in env.items() if REQUEST_NAME.match(n) and n != "REMOTE_PORT"}
                self.assertEqual(request(theirs), request(ours))
                self.assertRegex(ours["REMOTE_PORT"], r"^\d+$")
                self.assertNotIn("HTTP_X_FORGED", ours)
                self.assertEqual("kept", ours.get("TOBRIN_E2E_PROCESS"), "the process's own names are there")
                self.assertEqual("Tobrin", ours.get("PERLHOST"))
                # keys, each, exists, a copy, delete and %ENV = () as in a CGI program.
                self.assertIn("count: keys %d each %d copy %d" % ((len(ours),) * 3), lines)
                same = [l for l in lines if not l.startswith(("count:", "by name", "after clear ALL_RAW", "child:"))]
                self.assertEqual([l for l in their_lines if l in same or not l.startswith(
                    ("count:", "by name", "after clear ALL_RAW", "child:"))], same)
                self.assertIn("after delete REMOTE_USER unset exists 0", lines)
                # Names the environment does not hold are still asked of the server.
                self.assertIn("by name UNENCODED_URL=" + target.replace(".cgi", ".pl"), lines)
                self.assertIn("after clear ALL_RAW has Host: 1", lines)
                # A child gets the script's environment: what it set, not what it deleted.
                self.assertIn("child: REQUEST_METHOD=%s,TOBRIN_SET=by the script,HTTP_X_GONE=unset,REMOTE_USER=,"
                              "HTTP_HOST=127.0.0.1:%d" % (method, self.site.server.port), lines)

    def test_no_process_value_in_the_requests_place(self):
        (ours, lines), _ = self.run_both("GET", "/cmp/environment.pl", b"", [], version="HTTP/1.0", host=False)
        self.assertEqual({"REMOTE_USER": "", "AUTH_TYPE": "", "HTTPS": "off", "QUERY_STRING": "", "PATH_INFO": "",
                          "SERVER_PORT": str(self.site.server.port), "CONTENT_LENGTH": "0"},
                         {n: ours.get(n) for n in ("REMOTE_USER", "AUTH_TYPE", "HTTPS", "QUERY_STRING", "PATH_INFO",
                                                   "SERVER_PORT", "CONTENT_LENGTH")})
        for name in ("HTTP_HOST", "HTTP_X_FORGED", "PATH_TRANSLATED"):
            self.assertNotIn(name, ours)
        self.assertIn("child: REQUEST_METHOD=GET,TOBRIN_SET=by the script,HTTP_X_GONE=unset,REMOTE_USER=,"
                      "HTTP_HOST=unset", lines)
        self.assertIn("after clear: keys 0 REQUEST_METHOD unset REMOTE_USER unset HTTP_HOST unset", lines)

    def test_cgi_urls_as_perl_exe_has_them(self):
        cases = [
            ("plain", "/cmp/urls.pl"),
            ("path info and a query", "/cmp/urls.pl/a/b?x=1&y=%2F"),
            ("an encoded character", "/cmp/urls.pl/b%20c/%C3%A9?q=%26"),
            ("a sub-folder", "/cmp/sub/urls.pl/extra?a=1"),
        ]
        for label, target in cases:
            with self.subTest(label):
                ours = self.site.get(target)
                theirs = self.site.get(self.site.twin(target))
                self.assertEqual(200, ours.status, ours)
                self.assertEqual(theirs.text().replace(".cgi", ".pl"), ours.text())
        port = self.site.server.port
        self.assertEqual(
            "url: http://127.0.0.1:%d/cmp/sub/urls.pl\nrelative: urls.pl\nabsolute: /cmp/sub/urls.pl\n"
            "path: http://127.0.0.1:%d/cmp/sub/urls.pl/extra\nquery: http://127.0.0.1:%d/cmp/sub/urls.pl?a=1\n"
            "path query: http://127.0.0.1:%d/cmp/sub/urls.pl/extra?a=1\n"
            "self: http://127.0.0.1:%d/cmp/sub/urls.pl/extra?a=1\npath_info: /extra\n"
            'form: <form method="post" action="/cmp/sub/urls.pl/extra?a=1" enctype="multipart/form-data">\n'
            % ((port,) * 5), ours.text())


if __name__ == "__main__":
    unittest.main()
