"""A script that overflows its thread's stack (a recursion deep in C) ends
its own request only: the client gets 500, the error log says so, and every
worker keeps serving, also after more overflows than there are workers. A
worker's stack holds what perl.exe's does."""

import os
import re
import subprocess
import unittest

from served_site import ServedSite, SiteTest, SCRIPTS, WINE_RUN

WORKERS = 2
ENTRY_HEADER = r"\*\*\* '%s' error message at: [0-9/: ]+\r\n"
OVERFLOWED = "Stack overflow: the script went deeper than its thread's stack allows"
# Deep enough for perl.exe (whose stack is the linker's default 2 MB) and
# not far from what it manages: Data::Dumper overflows it at 8,000 levels.
WITHIN_PERL_EXE = 7000


class StackOverflow(SiteTest):
    site_options = {"server_args": ["--threads", str(WORKERS)]}

    def deep(self, way, depth):
        return self.site.get("/t/deep.pl?%s+%d" % (way, depth), timeout=120)

    def test_an_overflow_ends_only_its_request(self):
        entry = ENTRY_HEADER % re.escape(self.site.script_path("/t/deep.pl")) + re.escape(OVERFLOWED)
        cases = [("dumper", 20000), ("dumper_at_destruction", 20000), ("overload", 100000)]
        for way, depth in cases:
            with self.subTest(way):
                for attempt in range(1, 2 * WORKERS + 2):
                    log_before = len(self.site.error_log())
                    response = self.deep(way, depth)
                    self.assertEqual(500, response.status, "%s, overflow %d: %r" % (way, attempt, response))
                    self.assertRegex(self.site.error_log()[log_before:], entry, "%s, overflow %d" % (way, attempt))
                    self.site.assert_serving("%s overflow %d" % (way, attempt))
        self.assertEqual(["met\n"] * WORKERS, self.site.workers_meeting(WORKERS), "the overflows cost the server a worker")

    def test_a_worker_goes_as_deep_as_perl_exe(self):
        env = dict(os.environ, QUERY_STRING="dumper+%d" % WITHIN_PERL_EXE)
        direct = subprocess.run([WINE_RUN, os.path.join(self.site.ext, "perl.exe"),
                                 self.site.windows(os.path.join(SCRIPTS, "deep.pl"))],
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        expected = "dumped %d\n" % (len("$VAR1 = ;") + len("[]") * (WITHIN_PERL_EXE + 1))
        self.assertIn(expected.encode(), direct.stdout.replace(b"\r\n", b"\n"),
                      "perl.exe itself did not manage this depth: %r" % direct.stderr[-500:])
        response = self.deep("dumper", WITHIN_PERL_EXE)
        self.assertEqual(200, response.status, response)
        self.assertEqual(expected, response.text())


class FirstInterpreterOverflow(unittest.TestCase):

    def test_the_server_stops_cleanly_after_its_first_script_overflowed(self):
        # The process's first interpreter is the one this Perl sets its
        # process-wide console handler up for; here it is released without
        # its destruction, and the Ctrl-C that stops the server comes after.
        site = ServedSite().start()
        try:
            self.assertEqual(500, site.get("/t/deep.pl?dumper+20000", timeout=120).status)
            site.assert_serving("the first script's overflow")
            server = site.server
            code = server.stop()
            self.assertEqual(0, code, server.stderr())
            self.assertIn("tobrin-server: stopped", server.stderr())
            self.assertNotIn("Unhandled", server.stderr())
        finally:
            site.stop()


if __name__ == "__main__":
    unittest.main()
