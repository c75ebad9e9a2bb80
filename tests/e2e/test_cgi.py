"""The server's CGI maps (--cgi .pl=perl.exe): the same scripts as a child
process per request, answered by the head rules of a CGI server."""

import os
import socket
import time
import unittest

from served_site import ServedSite, dist_file, marker, windows_path

CGI_SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cgi")


class CgiMaps(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        perl = windows_path(dist_file("perl.exe"))
        cls.site = ServedSite(server_args=["--cgi", ".pl=" + perl, "--timeout", "4"],
                              folders={"cgi": CGI_SCRIPTS}, map_module=False).start()

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()

    def test_examples_run_as_cgi(self):
        body = os.urandom(1 << 20)
        cases = [
            ("GET", "/examples/hello.pl", b"", 200, lambda r: b"Hello" in r.body),
            ("POST", "/examples/echo.pl", body, 200, lambda r: r.body == body),
            ("GET", "/examples/form.pl?name=" + marker(), b"", 200, lambda r: b"Hello, m" in r.body),
        ]
        for method, target, data, status, check in cases:
            with self.subTest(target):
                response = self.site.request(method, target, data)
                self.assertEqual(status, response.status, response)
                self.assertTrue(check(response), response)
                self.assertIn("date", response.headers)
                self.assertTrue(response.raw.split(b"\r\n\r\n")[0].count(b"\n") ==
                                response.raw.split(b"\r\n\r\n")[0].count(b"\r\n"), "head not CR LF: %r" % response)

    def test_meta_variables(self):
        mark = marker()
        names = ["REQUEST_METHOD", "QUERY_STRING", "SCRIPT_NAME", "PATH_INFO", "SERVER_PROTOCOL", "HTTP_X_TEST",
                 "GATEWAY_INTERFACE", "CONTENT_LENGTH", "HTTP_X_FORGED"]
        response = self.site.request("GET", "/t/getenv.pl/extra/path?" + "+".join(names),
                                     headers=[("X-Test", mark), ("X_Forged", "1")])
        self.assertEqual(200, response.status, response)
        expected = ("REQUEST_METHOD=GET\nQUERY_STRING=%s\nSCRIPT_NAME=/t/getenv.pl\nPATH_INFO=/extra/path\n"
                    "SERVER_PROTOCOL=HTTP/1.1\nHTTP_X_TEST=%s\nGATEWAY_INTERFACE=CGI/1.1\nCONTENT_LENGTH=0\n"
                    "HTTP_X_FORGED is not set\n" % ("+".join(names), mark))
        self.assertEqual(expected, response.text())

    def test_heads(self):
        cases = [
            # query, status line, headers that must be there, body
            ("notfound", "HTTP/1.1 404 Nothing Here", {"content-type": "text/plain"}, b"gone\n"),
            ("redirect", "HTTP/1.1 302 Found", {"location": "http://example.invalid/next"}, b""),
            ("bare", "HTTP/1.1 503 Service Unavailable", {}, b"busy\n"),
            ("mixed", "HTTP/1.1 200 OK", {"x-one": "1", "x-two": "2"}, b"body\n"),
            ("length", "HTTP/1.1 200 OK", {"content-length": "5"}, b"five!"),
            ("fields", "HTTP/1.1 200 OK", {"x-last": "yes"}, b""),
            ("dated", "HTTP/1.1 200 OK", {"date": "Sat, 01 Jan 2000 00:00:00 GMT", "server": "own/1"}, b"dated\n"),
        ]
        for query, status_line, headers, body in cases:
            with self.subTest(query):
                response = self.site.get("/cgi/status.pl?" + query)
                self.assertEqual(status_line, response.status_line, response)
                self.assertNotIn("status", response.headers, response)
                for name, value in headers.items():
                    self.assertEqual(value, response.headers.get(name), response)
                self.assertEqual(body, response.body, response)
                head = response.raw.split(b"\r\n\r\n")[0]
                self.assertNotIn(b"\n\n", head, response)
                for field in (b"\r\ndate:", b"\r\nserver:"):
                    self.assertEqual(1, head.lower().count(field), response)

    def test_failures_answer_500_and_are_logged(self):
        cases = [("nohead", "wrote no proper CGI head"), ("die", "cgi-died"), ("silent", "wrote no output")]
        for query, logged in cases:
            with self.subTest(query):
                response = self.site.get("/cgi/status.pl?" + query)
                self.assertEqual(500, response.status, response)
                self.assertTrue(self.site.server.wait_for_output(logged, timeout=30),
                                "server log lacks %r:\n%s" % (logged, self.site.server.stderr()[-2000:]))
        self.assertEqual(404, self.site.get("/cgi/missing.pl").status)

    def test_head_request_sends_no_body(self):
        response = self.site.request("HEAD", "/cgi/status.pl?notfound")
        self.assertEqual(404, response.status, response)
        self.assertEqual(b"", response.body, response)

    def test_child_ended_at_the_time_limit(self):
        woke = os.path.join(self.site.scratch, "woke-" + marker())
        response = self.site.get("/cgi/status.pl?sleep12+" + windows_path(woke).replace("\\", "/"), timeout=120)
        self.assertEqual(500, response.status, response)
        self.assertTrue(self.site.server.wait_for_output("ran out of time", timeout=30))
        time.sleep(12)
        self.assertFalse(os.path.exists(woke), "the child went on after its time limit")

    def test_keep_alive(self):
        # Two requests on one connection: a chunked body, then a length.
        port = self.site.server.port
        requests = b"".join(b"GET /cgi/status.pl?%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (q, port)
                            for q in (b"mixed", b"length"))
        with socket.create_connection(("127.0.0.1", port), timeout=60) as conn:
            conn.sendall(requests + b"GET /cgi/status.pl?bare HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            raw = b"".join(iter(lambda: conn.recv(65536), b""))
        self.assertEqual(3, raw.count(b"HTTP/1.1 "), raw)
        self.assertIn(b"Transfer-Encoding: chunked\r\n", raw)
        self.assertIn(b"\r\n\r\n5\r\nbody\n\r\n0\r\n\r\nHTTP/1.1 200 OK", raw)
        self.assertIn(b"\r\n\r\nfive!HTTP/1.1 503", raw)


if __name__ == "__main__":
    unittest.main()
