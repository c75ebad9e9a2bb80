"""The server's edges with the real module: URLs that try to run another file
as a script, and what a script sees of the request's own edges."""

import os
import re
import socket
import time
import unittest

from served_site import Response, ServedSite, SiteTest
from http_messages import read_to_end, trickle

# An "upload": Perl code in a text file, which must never run.
EVIL = b'print "Content-Type: text/plain\\n\\n", "EVIL-", "RAN\\n"; # EVIL-SOURCE\n'
# The script the URLs name; its source must never be served.
RUN = b'print "Content-Type: text/plain\\n\\nRUN-RAN $ENV{PATH_INFO}\\n"; # RUN-SOURCE\n'


class UrlForms(SiteTest):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        root = cls.site.root
        os.makedirs(os.path.join(root, "up"))
        os.makedirs(os.path.join(root, "dir.pl"))
        for name, data in (("up/evil.txt", EVIL), ("up/evil.pl.txt", EVIL), ("dir.pl/evil.txt", EVIL),
                           ("run.pl", RUN)):
            with open(os.path.join(root, name), "wb") as f:
                f.write(data)

    def test_encoded_forms_run_only_the_named_script(self):
        ran = b"RUN-RAN "
        nl = self.site.newline
        cases = [
            # (target, status, text the body holds; None: only the status counts)
            # a first .pl segment that does not exist, before double-encoded dot segments
            ("/a.pl/%252e%252e/up/evil.txt", 404, None),
            ("/a.pl/%252E%252E/UP/EVIL.TXT", 404, None),
            ("/a.pl/%25%32%65%25%32%65/up/evil.txt", 404, None),
            ("/a.pl/%252e%252e%252fup%252fevil.txt", 404, None),
            ("/a.pl/..%255cup%255cevil.txt", 404, None),
            ("/a.pl/%c0%ae%c0%ae/up/evil.txt", 404, None),
            ("/a.pl/%2525252e%2525252e/up/evil.txt", 404, None),
            # the same after a script that exists: it runs, with the path after it as given once decoded
            ("/run.pl/%252e%252e/up/evil.txt", 200, ran + b"/%2e%2e/up/evil.txt" + nl),
            ("/RUN.PL/%252E%252E/up/evil.txt", 200, ran + b"/%2E%2E/up/evil.txt" + nl),
            ("/run.pl/..%252fup%252fevil.txt", 200, ran + b"/..%2fup%2fevil.txt" + nl),
            ("/run%2epl/x", 200, ran + b"/x" + nl),
            ("/run.pl/", 200, ran + b"/" + nl),
            # a folder named like a script is no script: Perl cannot run it
            ("/dir.pl/evil.txt", 500, None),
            ("/dir.pl/%252e%252e/up/evil.txt", 500, None),
            # decoded once, these are plain dot segments, slashes or backslashes
            ("/a.pl/%2e%2e/up/evil.txt", 200, b"EVIL-SOURCE"),  # /up/evil.txt, a static text file
            ("/a.pl/%2E%2E/%2e%2e/up/evil.txt", 400, None),
            ("/a.pl%2f..%2fup%2fevil.txt", 400, None),
            ("/a.pl/%5c..%5cup%5cevil.txt", 400, None),
            ("/a.pl/..\\up\\evil.txt", 400, None),
            # names Windows reads as another file, and names that only look like scripts
            ("/up/evil.txt%00.pl", 400, None),
            ("/up/evil.pl.txt", 200, b"EVIL-SOURCE"),
            ("/up/evil.txt/x.pl", 404, None),
            ("/up/evil.txt;.pl", 404, None),
            ("/run.pl.", 400, None), ("/run.pl%20", 400, None), ("/run.pl::$DATA", 400, None),
            ("/run.pl%3a%3a$DATA", 400, None), ("/run.pl%252e", 404, None), ("/RUN.P%4c", 200, ran + nl),
        ]
        for target, status, text in cases:
            with self.subTest(target):
                response = self.site.get(target)
                self.assertEqual(status, response.status, response)
                if text is not None:
                    self.assertIn(text, response.body, response)
                self.assertNotIn(b"EVIL-RAN", response.raw, "another file ran as a script")
                self.assertNotIn(b"RUN-SOURCE", response.raw, "the script's source was served")
        self.site.assert_serving("the URL forms")


# A script that leaves a trace of each run: its query, a line in ran.txt
# beside it.
TRACE = (b'open my $f, ">>", "ran.txt" or die "ran.txt: $!"; print $f "$ENV{QUERY_STRING}\\n"; close $f;\n'
         b'print "Content-Type: text/plain\\n\\nran $ENV{QUERY_STRING}\\n";\n')


def exchange(port, data, timeout=60):
    """Sends `data` on a new connection; everything the server sent until it closed."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        return read_to_end(s)


class HttpFraming(SiteTest):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(os.path.join(cls.site.root, "trace.pl"), "wb") as f:
            f.write(TRACE)

    def test_heads_refused_before_the_script_runs(self):
        cases = [
            # (method, query that names the case, the request after its target, status)
            ("GET", "ok11", " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200),
            ("GET", "ok10", " HTTP/1.0\r\n\r\n", 200),
            ("GET", "okport", " HTTP/1.1\r\nHost: [::1]:8080\r\nConnection: close\r\n\r\n", 200),
            # the 0.9 form, other major versions
            ("GET", "v09", "\r\n\r\n", 400),
            ("GET", "v09h", "\r\nHost: x\r\n\r\n", 400),
            ("GET", "v09n", " HTTP/0.9\r\nHost: x\r\n\r\n", 400),
            ("GET", "v2", " HTTP/2.0\r\nHost: x\r\n\r\n", 505),
            ("GET", "v3", " HTTP/3.0\r\nHost: x\r\n\r\n", 505),
            # Host: once, well formed, and required in 1.1
            ("GET", "nohost", " HTTP/1.1\r\nConnection: close\r\n\r\n", 400),
            ("GET", "twohosts", " HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400),
            ("GET", "twohosts10", " HTTP/1.0\r\nHost: x\r\nHost: x\r\n\r\n", 400),
            ("GET", "hostpath", " HTTP/1.1\r\nHost: x/y\r\n\r\n", 400),
            ("GET", "hostuser", " HTTP/1.1\r\nHost: user@x\r\n\r\n", 400),
            ("GET", "hostspace", " HTTP/1.1\r\nHost: a b\r\n\r\n", 400),
            ("GET", "hostport", " HTTP/1.1\r\nHost: x:port\r\n\r\n", 400),
            # transfer codings other than chunked alone
            ("POST", "gzip", " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 501),
            ("POST", "gzipchunked", " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501),
            ("POST", "twocodings",
             " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501),
        ]
        port = self.site.server.port
        for method, query, rest, status in cases:
            with self.subTest(query):
                response = Response(exchange(port, ("%s /trace.pl?%s%s" % (method, query, rest)).encode()))
                self.assertEqual(status, response.status, response)
                self.assertEqual("close", response.headers.get("connection"), response)
                self.assertEqual(status == 200, b"ran " + query.encode() in response.body, response)
        with open(os.path.join(self.site.root, "ran.txt")) as f:
            self.assertEqual([q for _, q, _, status in cases if status == 200], f.read().split(),
                             "the runs of the script")
        self.site.assert_serving("the refused heads")

    def test_script_responses_as_clients_expect_them(self):
        cases = [
            # (method, target, version, status, status line starts, body)
            ("GET", "/t/output.pl?print", "HTTP/1.1", 200, "HTTP/1.1 200", b"one two\n"),
            ("HEAD", "/t/output.pl?print", "HTTP/1.1", 200, "HTTP/1.1 200", b""),
            ("HEAD", "/t/output.pl?five_mb", "HTTP/1.1", 200, "HTTP/1.1 200", b""),
            ("GET", "/t/output.pl?print", "HTTP/1.0", 200, "HTTP/1.0 200", b"one two\n"),
            # a later 1.x is served as 1.1; other major versions are not served
            ("GET", "/t/output.pl?print", "HTTP/1.2", 200, "HTTP/1.1 200", b"one two\n"),
            ("GET", "/t/output.pl?print", "HTTP/2.0", 505, "HTTP/1.1 505", None),
            ("GET", "/t/output.pl?print", "HTTP/9.9", 505, "HTTP/1.1 505", None),
            ("GET", "/t/" + "d" * 255 + "/output.pl?print", "HTTP/1.1", 414, "HTTP/1.1 414", None),
            ("BREW", "/t/output.pl?print", "HTTP/1.1", 501, "HTTP/1.1 501", None),
        ]
        for method, target, version, status, line, body in cases:
            with self.subTest(method=method, target=target[:40], version=version):
                response = self.site.request(method, target, version=version)
                self.assertEqual((status, response.status_line[:len(line)]), (response.status, line), response)
                if body is not None:
                    self.assertEqual(body, response.body.replace(b"\r\n", b"\n"), response)
                head = re.split(rb"\r?\n\r?\n", response.raw, 1)[0]
                connection = [l for l in re.split(rb"\r?\n", head) if l.lower().startswith(b"connection:")]
                self.assertEqual([b"Connection: close"], connection, response)
        self.site.assert_serving("the framing cases")


class OwnHeads(SiteTest):
    """Scripts that write the whole response, status line and all."""
    site_options = {"settings": {"EnableCGIHeader": 0}}

    def test_status_lines_name_a_version_the_server_speaks(self):
        with open(os.path.join(self.site.root, "own.pl"), "wb") as f:
            f.write(b'binmode STDOUT;\n'
                    b'print "$ENV{QUERY_STRING} 200 OK\\r\\nContent-Type: text/plain\\r\\n\\r\\nown\\n";\n')
        cases = [
            # (the script's version, the status line the client gets)
            ("HTTP/1.1", "HTTP/1.1 200 OK"), ("HTTP/1.0", "HTTP/1.0 200 OK"),
            ("HTTP/2.0", "HTTP/1.1 200 OK"), ("HTTP/9.9", "HTTP/1.1 200 OK"), ("HTTP/0.9", "HTTP/1.1 200 OK"),
            ("HTTP/1.2", "HTTP/1.1 200 OK"), ("HTTP/11", "HTTP/1.1 200 OK"),
        ]
        for version, line in cases:
            with self.subTest(version):
                response = self.site.get("/own.pl?" + version)
                self.assertEqual((line, b"own\n"), (response.status_line, response.body), response)


class KeptConnections(unittest.TestCase):

    def test_an_idle_connection_after_a_script_closes_without_408(self):
        with ServedSite(server_args=["--timeout", "2"]) as site:
            cases = [
                # (what the client sends after the script's answer, whether a 408 follows)
                (b"", False),
                (b"GET /t/output.pl?print HTTP/1.1\r\nHost: x\r\n", True),
            ]
            for after, timeout in cases:
                with self.subTest(after=after):
                    start = time.monotonic()
                    data = exchange(site.server.port,
                                    b"GET /t/output.pl?print HTTP/1.1\r\nHost: x\r\n\r\n" + after)
                    took = time.monotonic() - start
                    self.assertTrue(data.startswith(b"HTTP/1.1 200 OK"), data)
                    self.assertIn(b"Connection: keep-alive", data.split(b"\r\n\r\n")[0])
                    self.assertEqual((data.count(b"HTTP/1.1 "), b"HTTP/1.1 408" in data), (1 + timeout, timeout), data)
                    self.assertGreater(took, 1.5, "closed before the time-out")


class RequestHeaders(SiteTest):

    def environment(self, names, headers):
        response = self.site.get("/t/getenv.pl?" + "+".join(names), headers=headers)
        self.assertEqual(200, response.status, response)
        return response.text()

    def test_header_names_with_underscores_are_no_variables(self):
        cases = [
            # (headers sent, what the script sees)
            ([("X_User", "admin")], "HTTP_X_USER is not set\n"),
            ([("X-User", "proxy"), ("X_User", "admin")], "HTTP_X_USER=proxy\n"),
            ([("X_User", "admin"), ("X-User", "proxy")], "HTTP_X_USER=proxy\n"),
            ([("X-User", "proxy")], "HTTP_X_USER=proxy\n"),
        ]
        for headers, seen in cases:
            with self.subTest(headers):
                self.assertEqual(seen, self.environment(["HTTP_X_USER"], headers))
        text = self.environment(["ALL_HTTP", "ALL_RAW"], [("X_User", "admin")])
        all_http, _, all_raw = text.partition("ALL_RAW=")
        self.assertNotIn("admin", all_http)
        self.assertIn("X_User: admin", all_raw)


class SlowBodies(unittest.TestCase):

    def test_a_body_that_trickles_frees_the_one_worker(self):
        # At 10 KB/s a body of 68 KB is due 3 s (the time-out) plus 7 s after its head.
        preload, total = 48 * 1024, 48 * 1024 + 20000
        with ServedSite(server_args=["--threads", "1", "--timeout", "3", "--min-body-rate", "10K"]) as site:
            data, took = trickle(site.server.port, b"POST /t/input.pl?sysread HTTP/1.1\r\nHost: x\r\n"
                                 b"Connection: close\r\nContent-Length: %d\r\n\r\n" % total + b"p" * preload, b"x")
            response = Response(data)
            self.assertEqual(200, response.status, response)
            got = int(response.body.split(b"\n", 1)[0])
            self.assertTrue(preload <= got < total, "the script read %d bytes of %d" % (got, total))
            self.assertTrue(2.5 < took < 25, "answered after %.1f s" % took)
            self.assertEqual("said\n", site.get("/t/output.pl?say", timeout=60).text())


def detaching_script(perl, ended):
    """A script that starts a child which outlives the request: it sleeps,
    then writes `ended`."""
    child = 'close STDIN; close STDOUT; close STDERR; sleep 20; open my $f, q{>}, $ARGV[0]; print $f q{ended}'
    return ("my $pid = system 1, '%s', '-e', '%s', '%s';\n"
            "print \"Content-Type: text/plain\\n\\nchild $pid\\n\";\n" % (perl, child, ended)).encode()


class ChildrenAndSockets(unittest.TestCase):

    def test_a_detached_child_keeps_no_server_socket(self):
        with ServedSite() as site:
            ended = os.path.join(site.scratch, "ended.txt")
            with open(os.path.join(site.root, "detach.pl"), "wb") as f:
                f.write(detaching_script(site.perl, site.windows(ended)))
            response = site.get("/detach.pl")
            self.assertEqual(200, response.status, response)
            self.assertRegex(response.text(), r"^child [1-9]\d*\n$")
            port = site.server.port
            self.assertEqual(0, site.server.stop(), site.server.stderr())
            # A new server takes the same port while the child still runs.
            site.server_args = ["--port", str(port)]
            site.start_server()
            self.assertEqual(port, site.server.port)
            self.assertEqual("said\n", site.get("/t/output.pl?say").text())
            self.assertFalse(os.path.exists(ended), "the child ended before the restart: the test proves nothing")


if __name__ == "__main__":
    unittest.main()
