"""Script responses on connections that stay open: an HTTP/1.1 client that
keeps its connection gets a script's response in chunks (or by the script's
own Content-Length) and asks again on the same connection, one request after
another or all at once (pipelined); HTTP/1.0 and "Connection: close" clients,
and scripts that say "Connection: close", get the end of the connection."""

import os
import sys
import unittest

from served_site import SiteTest

sys.path.insert(0, os.path.join(os.environ["TOBRIN_ROOT"], "tests", "harness"))
from http_messages import MessageReader  # noqa: E402

FIVE_MB = bytes(range(256)) * 1024 * 20


def request(method, target, headers=(), body=b"", version="HTTP/1.1"):
    lines = ["%s %s %s" % (method, target, version), "Host: 127.0.0.1"] + ["%s: %s" % h for h in headers]
    if body:
        lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


class KeepAlive(SiteTest):

    # (method, target, status, framing, body or None for any, a check of the text)
    SEQUENCE = [
        ("GET", "/examples/hello.pl", 200, "chunked", None, "<h1>Hello from Perl</h1>"),
        ("GET", "/t/output.pl?length", 200, "length", b"hello world", None),
        ("HEAD", "/examples/hello.pl", 200, "none", b"", None),
        ("GET", "/t/output.pl?five_mb", 200, "chunked", FIVE_MB, None),
        ("HEAD", "/t/output.pl?length", 200, "none", b"", None),
        ("GET", "/t/output.pl?status", 404, "chunked", None, "nothing here"),
        ("POST", "/examples/echo.pl", 200, "length", b"posted body", None),
        ("GET", "/examples/index.html", 200, "length", None, "hello.pl"),
        ("GET", "/t/output.pl?print", 200, "chunked", b"one two\r\n", None),
    ]

    def check(self, response, case):
        method, target, status, framing, body, text = case
        what = "%s %s" % (method, target)
        self.assertEqual((response.status, response.framing), (status, framing), "%s: %r" % (what, response))
        self.assertEqual(response.headers.get("connection"), "keep-alive", "%s: %r" % (what, response))
        if body is not None:
            self.assertEqual(self.script_text(body), response.body, what)
        if text is not None:
            self.assertIn(text, response.body.decode("latin-1"), what)
        if method == "HEAD":
            self.assertIn(response.headers.get("content-length") or response.headers.get("transfer-encoding"),
                          ("11", "chunked"), "%s: the head says how a GET's body would come: %r" % (what, response))

    def script_text(self, body):
        """A script's expected output with the site's newline (CR LF, or LF
        when warm interpreters preload CGI.pm)."""
        return body.replace(b"\r\n", self.site.newline)

    def message(self, case):
        method, target = case[0], case[1]
        if method == "POST":
            return request(method, target, [("Content-Type", "text/plain")], b"posted body")
        return request(method, target)

    def test_one_request_after_another(self):
        with MessageReader.connect(self.site.server.port) as reader:
            for case in self.SEQUENCE * 2:
                reader.send(self.message(case))
                self.check(reader.read_response(head_only=case[0] == "HEAD"), case)

    def test_pipelined_requests(self):
        with MessageReader.connect(self.site.server.port) as reader:
            reader.send(b"".join(self.message(case) for case in self.SEQUENCE))
            for case in self.SEQUENCE:
                self.check(reader.read_response(head_only=case[0] == "HEAD"), case)
            # The last request of a pipeline may close the connection.
            reader.send(request("GET", "/examples/hello.pl", [("Connection", "close")]))
            last = reader.read_response()
            self.assertEqual((last.status, last.headers.get("connection")), (200, "close"), last)
            self.assertTrue(reader.closed(), "the connection stayed open after Connection: close")

    def test_responses_that_end_their_connection(self):
        cases = [
            # (what, request, framing, its Connection header, body expected)
            ("an HTTP/1.0 client", request("GET", "/t/output.pl?print", version="HTTP/1.0"), "close", "close",
             b"one two\r\n"),
            ("an HTTP/1.0 client asking to keep the connection",
             request("GET", "/t/output.pl?print", [("Connection", "keep-alive")], version="HTTP/1.0"), "close",
             "close", b"one two\r\n"),
            ("a client saying Connection: close", request("GET", "/t/output.pl?print", [("Connection", "close")]),
             "close", "close", b"one two\r\n"),
            ("a script saying Connection: close", request("GET", "/t/output.pl?own_close"), "close", "close",
             b"bye\r\n"),
            # Only the length the script gave is sent; the rest would be taken
            # for the next response. (That it writes more shows only after its head.)
            ("a script whose Content-Length is short", request("GET", "/t/output.pl?wrong_length"), "length",
             "keep-alive", b"hello"),
            # The unread rest of the body would be taken for the next request:
            # the head already says that the connection ends.
            ("a script that does not read the body",
             request("POST", "/t/output.pl?print", [("Content-Type", "text/plain")], b"b" * 70000), "close",
             "close", b"one two\r\n"),
        ]
        for what, message, framing, connection, body in cases:
            with MessageReader.connect(self.site.server.port) as reader:
                reader.send(message)
                response = reader.read_response()
                self.assertEqual((response.status, response.framing, response.headers.get("connection"),
                                  response.body),
                                 (200, framing, connection, self.script_text(body)),
                                 "%s: %r" % (what, response))
                self.assertTrue(reader.closed(), "%s: the connection stayed open" % what)


if __name__ == "__main__":
    unittest.main()
