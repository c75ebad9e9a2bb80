"""Many requests at once on different scripts, children among them: every
response is its own, no child holds another request's pipe, and
the error log keeps every entry whole."""

import concurrent.futures
import os
import re
import unittest
import urllib.parse

from served_site import SiteTest, marker

CLIENTS = 24
ROUNDS = 2


class ConcurrentRequests(SiteTest):
    site_options = {"server_args": ["--threads", "16"]}

    def requests(self):
        """(ask, check) pairs, each request with a text of its own."""
        site = self.site
        made, self.logged_marks = [], set()
        for n in range(CLIENTS * ROUNDS):
            mark = marker()
            kind = n % 6
            if kind == 0:
                made.append((lambda m=mark: site.get("/t/getenv.pl?QUERY_STRING+" + m),
                             "QUERY_STRING=QUERY_STRING+{m}\n{m} is not set\n".format(m=mark).encode()))
            elif kind == 1:
                body = mark.encode() + os.urandom(50_000)
                made.append((lambda b=body: site.post("/examples/echo.pl", b), body))
            elif kind == 2:
                made.append((lambda m=mark: site.get("/examples/form.pl?name=" + m),
                             re.compile(rb"<p>Hello, %s! \(GET\)</p>" % mark.encode())))
            elif kind == 3:
                self.logged_marks.add(mark)
                made.append((lambda m=mark: site.get("/t/errors.pl?stderr+" + m),
                             b"page %s%s" % (mark.encode(), site.newline)))
            elif kind == 4:
                body = (mark * 4000).encode()
                made.append((lambda b=body: site.post("/t/input.pl?sysread", b), b"%d\n%s" % (len(body), body)))
            else:
                # A child reading to the end of its input at the same time as
                # the others: none may hold another's pipe open.
                folder = os.path.join(site.scratch, mark)
                os.makedirs(folder)
                query = "+".join(urllib.parse.quote(p, safe="") for p in ("to_list", site.perl, site.windows(folder)))
                made.append((lambda q=query: site.get("/t/process.pl?" + q, timeout=120),
                             b"exit: 0%sWRITTEN TO A CHILD%s" % (site.newline, site.newline)))
        return made

    def test_every_response_is_its_own(self):
        made = self.requests()
        with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
            responses = list(pool.map(lambda pair: pair[0](), made))
        for n, ((_, expected), response) in enumerate(zip(made, responses)):
            with self.subTest(request=n):
                self.assertEqual(200, response.status, response)
                if isinstance(expected, bytes):
                    self.assertTrue(expected == response.body, "request %d got %r" % (n, response.body[:200]))
                else:
                    self.assertRegex(response.body, expected)

        log = self.site.error_log()
        entries = log.split("\r\n*** ")[1:]
        self.assertEqual(len(log), sum(len(e) + 6 for e in entries), "the log holds text outside its entries")
        self.assertEqual(sorted(self.logged_marks), sorted(re.findall(r"to stderr (m[0-9a-f]{16})\r\n", log)))
        for entry in entries:
            self.assertRegex(entry, r"^'[^']*errors\.pl' error message at: [0-9/: ]{19}\r\n"
                                    r"to stderr (m[0-9a-f]{16})\r\n\1 formatted\r\n$")


if __name__ == "__main__":
    unittest.main()
