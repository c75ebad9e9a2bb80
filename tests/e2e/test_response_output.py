"""What a script writes to its standard output becomes the response: the ways
of writing, buffering, binary and large output, and the response head built
from the script's header lines."""

import os
import re
import socket
import tempfile
import unittest
import urllib.parse

from served_site import SiteTest

DATE = re.compile(r"^(Sun|Mon|Tue|Wed|Thu|Fri|Sat), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} "
                  r"\d\d:\d\d:\d\d GMT$")
PROTOCOL = r"HTTP/1\.[01]"


class ResponseOutput(SiteTest):

    def output(self, way):
        return self.site.get("/t/output.pl?" + way)

    def test_ways_of_writing(self):
        cases = [
            ("print", "one two\n"),
            ("printf", "00042|ab  |3.14\n"),
            ("syswrite", "written whole\n"),
            ("say", "said\n"),
            ("buffered", "BAC\n"),     # $| off: print waits in Perl's buffer, syswrite does not
            ("unbuffered", "ABC\n"),   # $| on: in order
        ]
        for way, body in cases:
            with self.subTest(way):
                response = self.output(way)
                self.assertEqual(200, response.status, response)
                self.assertEqual("text/plain", response.headers.get("content-type"), response)
                self.assertEqual(body, response.text())

    def test_binary_output_is_sent_byte_for_byte(self):
        cases = [
            ("binary", bytes(range(256))),
            ("five_mb", bytes(range(256)) * 1024 * 20),
        ]
        for way, body in cases:
            with self.subTest(way):
                response = self.output(way)
                self.assertEqual("application/octet-stream", response.headers.get("content-type"), response)
                self.assertEqual(len(body), len(response.body))
                self.assertTrue(body == response.body, "the bytes differ")

    def test_output_leaves_while_the_script_runs(self):
        # (way, body bytes the client must have before the script may end,
        # the whole body)
        cases = [
            ("stream_flushed", len("first\n"), "first\nsecond\n"),
            # A full buffer goes out; the rest waits for the next or the end.
            ("stream_buffered", 50_000, "a" * 100_000 + "end\n"),
        ]
        for way, early, whole in cases:
            with self.subTest(way):
                folder = tempfile.mkdtemp(dir=self.site.scratch)
                target = "/t/output.pl?%s+%s" % (way, urllib.parse.quote(self.site.windows(folder), safe=""))
                with socket.create_connection(("127.0.0.1", self.site.server.port), timeout=60) as conn:
                    conn.sendall(b"GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" % target.encode())
                    received = b""
                    while b"\r\n\r\n" not in received or len(received.split(b"\r\n\r\n", 1)[1]) < early:
                        chunk = conn.recv(65536)
                        self.assertTrue(chunk, "%s: the connection ended after %r" % (way, received[-200:]))
                        received += chunk
                    open(os.path.join(folder, "go"), "w").close()
                    received += b"".join(iter(lambda: conn.recv(65536), b""))
                head, body = received.split(b"\r\n\r\n", 1)
                self.assertRegex(head.decode(), r"^%s 200 OK\r\n" % PROTOCOL, way)
                self.assertEqual(whole, body.decode(), way)

    def test_long_printf_is_not_cut(self):
        response = self.output("long_printf")
        self.assertEqual(b"x" * 102_400 + b"|102400\n", response.body)

    def test_response_heads(self):
        """(way, status line, header checked, body); every head has Date and
        Server lines, CR LF line ends, and no Status field."""
        cases = [
            ("headers", PROTOCOL + " 200 OK", ("x-example", "one two"), "body\n"),
            ("location", PROTOCOL + " 302 Found", ("location", "/examples/hello.pl"), ""),
            ("location_any_case", PROTOCOL + " 302 Found", ("location", "/examples/hello.pl"), ""),
            ("status", PROTOCOL + " 404 Not Found", ("content-type", "text/plain"), "nothing here\n"),
            ("protocol", PROTOCOL + " 201 Created", ("content-type", "text/plain"), "made\n"),
            ("redirect_pair", PROTOCOL + " 302 Found", ("location", "/examples/hello.pl"), ""),
            ("status_no_text", PROTOCOL + " 503 Service Unavailable", ("content-type", "text/plain"), "busy\n"),
            ("binmode_head", PROTOCOL + " 200 OK", ("x-mixed", "1"), "<p>x</p>\n"),
            ("fields_only", PROTOCOL + " 200 OK", ("x-last", "1"), ""),
        ]
        for way, status_line, (name, value), body in cases:
            with self.subTest(way):
                response = self.output(way)
                head = response.raw[:response.raw.index(b"\r\n\r\n") + 4]
                self.assertNotRegex(head, rb"[^\r]\n|\r[^\n]", "a line of the head does not end in CR LF")
                self.assertRegex(response.status_line, "^" + status_line + "$", response)
                self.assertEqual(value, response.headers.get(name), response)
                self.assertRegex(response.headers.get("date", ""), DATE, response)
                self.assertIn("server", response.headers, response)
                self.assertNotIn("status", response.headers, response)
                self.assertEqual(1, head.count(b"HTTP/"), response)
                self.assertEqual(body, response.text())

    def test_output_without_a_head_answers_500_and_is_logged(self):
        log_before = self.site.error_log()
        response = self.output("short")
        self.assertRegex(response.status_line, "^" + PROTOCOL + " 500 Internal Server Error$", response)
        self.assertEqual("text/html", response.headers.get("content-type"), response)
        self.assertNotIn(b"ok", response.body.replace(b"look", b""), response)
        added = self.site.error_log()[len(log_before):]
        self.assertIn(self.site.script_path("/t/output.pl"), added)
        self.assertIn("malformed header from script: the output does not begin with header lines: 'ok'", added)

    def test_missing_script_answers_404(self):
        self.assertEqual(404, self.site.get("/t/no-such-script.pl").status)


if __name__ == "__main__":
    unittest.main()
