"""The standard handles behave as descriptors do in a CGI script under
perl.exe: copies in every spelling, STDOUT and STDERR redirected to files and
back, close and reopen, and the answers of a pipe to seek, tell, truncate and
stat. Nothing a script does to its descriptors 0, 1 and 2 reaches the
server's own standard handles."""

import os
import threading
import time
import unittest
import urllib.parse

from served_site import SiteTest, marker


class StandardHandles(SiteTest):

    def run_way(self, way):
        """The response of handles.pl for `way`, its mark, and the file it writes."""
        mark = marker()
        parts = [way, self.site.windows(self.site.scratch), mark]
        response = self.site.get("/t/handles.pl?" + "+".join(urllib.parse.quote(p, safe="") for p in parts),
                                 timeout=60)
        return response, mark.upper(), os.path.join(self.site.scratch, way + ".txt")

    def assert_server_untouched(self, mark, after):
        self.site.assert_serving(after)
        self.assertNotIn(mark, self.site.server.stdout(), "the server's standard output got the script's text")
        self.assertNotIn(mark, self.site.server.stderr(), "the server's standard error got the script's text")

    def test_copies_in_every_spelling(self):
        response, mark, _ = self.run_way("dup_spellings")
        self.assertEqual(200, response.status, response)
        body = response.text()
        self.assertNotIn("failed", body)
        for spelling in (">&STDOUT", ">& \\*STDOUT", ">& *main::STDOUT", ">& STDOUT", ">&1", ">&=1", ">&= 1", ">& 1"):
            self.assertIn("via %s %s\n" % (spelling, mark), body, spelling)
        self.assertIn("fileno: 0 1 2\n", body)
        log = "".join(self.site.log_entries(mark))
        for spelling in (">&STDERR", ">& \\*STDERR", ">&2"):
            self.assertIn("via %s %s\n" % (spelling, mark), log.replace("\r\n", "\n"), spelling)
        self.assert_server_untouched(mark, "copies of the standard handles")

    def test_redirected_and_restored(self):
        cases = [
            ("redirect", "before\nback\nfile: to the file {m}\n"),
            ("redirect_stderr", "error text to the client\nfile: error text to the file {m}\n"),
            ("close_reopen", "printed while closed: no\nfileno after reopen: 1\nfile: in the file {m}\n"),
        ]
        for way, body in cases:
            with self.subTest(way):
                response, mark, _ = self.run_way(way)
                self.assertEqual(200, response.status, response)
                self.assertEqual(body.format(m=mark), response.text())
                self.assertEqual([], self.site.log_entries(mark), "the file's text reached the error log")
                self.assert_server_untouched(mark, way)

    def test_descriptor_numbers_while_other_scripts_run(self):
        """A script's close of STDIN or STDOUT frees its number for its next
        open also while other requests hold their own standard handles."""
        cases = [
            ("close_stdin", "numbers: 0 0\n"),
            ("close_reopen", "printed while closed: no\nfileno after reopen: 1\nfile: in the file {m}\n"),
        ]
        held = []
        holder = threading.Thread(target=lambda: held.append(self.run_way("hold")))
        holder.start()
        try:
            time.sleep(1)
            for way, body in cases:
                with self.subTest(way):
                    response, mark, _ = self.run_way(way)
                    self.assertEqual(200, response.status, response)
                    self.assertEqual(body.format(m=mark), response.text())
        finally:
            holder.join(30)
        response, mark, _ = held[0]
        self.assertEqual("holding\nheld %s\n" % mark, response.text(), "the held request")

    def test_the_handles_answer_as_a_pipe(self):
        """As perl.exe answers with pipes for its standard handles: tell
        counts what went through Perl's buffer (from 0), seek and truncate
        fail, and the status is a pipe's."""
        response, mark, _ = self.run_way("positions")
        self.assertEqual(200, response.status, response)
        answers = dict(line.split(": ", 1) for line in response.text().splitlines()[1:])
        # 127 bytes of three lines, each ending in the script's newline.
        expected = {
            "tell STDOUT": str(124 + 3 * len(self.site.newline)), "tell STDIN": "0", "tell STDERR": "0",
            "seek STDOUT": "0", "sysseek STDOUT": "0", "truncate STDOUT": "0",
            "-p STDOUT": "1", "-p STDIN": "1", "-f STDOUT": "0", "-t STDOUT": "0", "stat STDERR": "13",
        }
        self.assertEqual(expected, answers)
        self.assert_server_untouched(mark, "seek, tell and stat of the standard handles")

    def test_cgi_carp_sends_its_head(self):
        response, mark, _ = self.run_way("carp")
        self.assertIn(response.status, (200, 500), response)
        self.assertEqual("text/html", response.headers.get("content-type", "").split(";")[0], response)
        self.assertIn("carp died %s" % mark, response.text())


if __name__ == "__main__":
    unittest.main()
