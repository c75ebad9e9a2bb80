"""A script's standard input reads the request body."""

import os
import unittest

from served_site import SiteTest


class RequestInput(SiteTest):

    def test_one_megabyte_read_by_content_length(self):
        body = os.urandom(1 << 20)
        response = self.site.post("/examples/echo.pl", body)
        self.assertEqual(200, response.status, response)
        self.assertEqual(len(body), len(response.body))
        self.assertTrue(body == response.body, "the bytes sent back differ")

    def test_ways_of_reading(self):
        hundred = bytes(range(100))
        cases = [
            ("pieces", hundred, b"7,7,7,7,7,7,7,7,7,7,7,7,7,7,2\n" + hundred),
            ("pieces", b"abc", b"3\nabc"),
            ("getc", b"a\xffb\x00", b"97,255,98,0\nafter: undef"),
            ("lines", b"one\ntwo\n\nlast", b"one\\n|two\\n|\\n|last"),
            ("sysread", hundred * 30, b"3000\n" + hundred * 30),
            ("empty", b"", b"read: 0, line: undef, eof: 1"),
        ]
        for way, body, report in cases:
            with self.subTest(way=way, size=len(body)):
                response = self.site.post("/t/input.pl?" + way, body)
                self.assertEqual(report, response.body, response)

    def test_get_without_a_body_reads_nothing(self):
        self.assertEqual(b"read: 0, line: undef, eof: 1", self.site.get("/t/input.pl?empty").body)


if __name__ == "__main__":
    unittest.main()
