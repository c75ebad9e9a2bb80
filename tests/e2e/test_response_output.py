"""What a script writes to its standard output becomes the response: the ways
of writing, buffering, binary and large output, and the response head built
from the script's header lines."""

import re
import unittest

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

    def test_long_printf_is_not_cut(self):
        response = self.output("long_printf")
        self.assertEqual(b"x" * 102_400 + b"|102400\n", response.body)

    def test_response_heads(self):
        """(way, status line, Date and Server lines added, header checked, body)"""
        cases = [
            ("headers", PROTOCOL + " 200 OK", True, ("x-example", "one two"), "body\n"),
            ("location", PROTOCOL + " 302 Moved Temporarily", True, ("location", "/examples/hello.pl"), ""),
            ("location_any_case", PROTOCOL + " 302 Moved Temporarily", True, ("location", "/examples/hello.pl"), ""),
            ("status", PROTOCOL + " 404 Not Found", False, ("content-type", "text/plain"), "nothing here\n"),
            ("protocol", PROTOCOL + " 201 Created", False, ("content-type", "text/plain"), "made\n"),
            ("redirect_pair", PROTOCOL + " 302 Moved Temporarily", False, ("location", "/examples/hello.pl"), ""),
        ]
        for way, status_line, server_lines, (name, value), body in cases:
            with self.subTest(way):
                response = self.output(way)
                self.assertRegex(response.status_line, "^" + status_line + "$", response)
                self.assertEqual(value, response.headers.get(name), response)
                if server_lines:
                    self.assertRegex(response.headers.get("date", ""), DATE, response)
                    self.assertIn("server", response.headers, response)
                else:
                    self.assertNotIn("date", response.headers, response)
                self.assertEqual(body, response.text())

    def test_short_output_without_a_newline_is_sent(self):
        response = self.output("short")
        self.assertRegex(response.status_line, "^" + PROTOCOL + " 200 OK$", response)
        self.assertTrue(response.raw.endswith(b"\r\nok"), response)

    def test_missing_script_answers_404(self):
        self.assertEqual(404, self.site.get("/t/no-such-script.pl").status)


if __name__ == "__main__":
    unittest.main()
