"""%ENV answers the request's CGI variables and headers."""

import unittest

from served_site import SiteTest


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
        translated = seen.pop("PATH_TRANSLATED") or ""
        self.assertEqual({
            "REQUEST_METHOD": "POST",
            "QUERY_STRING": "+".join(names),
            "CONTENT_LENGTH": "512",
            "CONTENT_TYPE": "application/x-e2e",
            "PATH_INFO": "/t/getenv.pl",
        }, seen)
        self.assertEqual(self.site.script_path("/t/getenv.pl").lower(), translated.lower())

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


if __name__ == "__main__":
    unittest.main()
