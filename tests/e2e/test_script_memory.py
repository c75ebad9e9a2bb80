"""The limit on a script's memory (ScriptMemoryLimit, megabytes): a script
that goes past it ends with "Out of memory!" in the error log and status
500, while the requests beside it are answered and the server serves on."""

import concurrent.futures
import re
import threading
import unittest

from served_site import ServedSite, SiteTest, marker

OUT_OF_MEMORY = "Out of memory!"


class MemoryLimitChecks:
    """Cases shared by the sites with and without a limit set."""

    def assert_took(self, megabytes):
        response = self.site.get("/t/memory.pl?take+%d" % megabytes)
        self.assertEqual((200, "took %d MB\n" % megabytes), (response.status, response.text()),
                         "%d MB under the limit: %r" % (megabytes, response))

    def assert_ran_out(self, target):
        log_before = len(self.site.error_log())
        response = self.site.get(target)
        self.assertEqual(500, response.status, "%s: %r" % (target, response))
        added = self.site.error_log()[log_before:]
        self.assertIn(OUT_OF_MEMORY, added, target)
        self.assertRegex(added, r"\*\*\* '%s' error message" % re.escape(self.site.script_path("/t/memory.pl")))

    def test_below_and_beyond_the_limit(self):
        for megabytes, fits in self.cases:
            with self.subTest(megabytes=megabytes):
                if fits:
                    self.assert_took(megabytes)
                else:
                    self.assert_ran_out("/t/memory.pl?take+%d" % megabytes)
        self.site.assert_serving("scripts past the memory limit")


class DefaultLimit(MemoryLimitChecks, SiteTest):
    """No setting: 256 MB."""
    cases = [(180, True), (300, False)]


class SetLimit(MemoryLimitChecks, SiteTest):
    site_options = {"settings": {"ScriptMemoryLimit": 64}, "server_args": ["--threads", "4"]}
    cases = [(40, True), (100, False)]

    def test_unbounded_growth_beside_ordinary_requests(self):
        # Two scripts grow without bound while ordinary requests keep coming;
        # each grower ends alone, every ordinary request is answered whole.
        stop = threading.Event()
        log_before = len(self.site.error_log())

        def ordinary():
            answers = []
            while not stop.is_set():
                mark = marker()
                response = self.site.get("/t/getenv.pl?QUERY_STRING+" + mark)
                answers.append((response.status, mark in response.text()))
            return answers

        with concurrent.futures.ThreadPoolExecutor(4) as pool:
            others = [pool.submit(ordinary) for _ in range(2)]
            growers = [pool.submit(self.site.get, "/t/memory.pl?grow") for _ in range(2)]
            grown = [g.result(timeout=300) for g in growers]
            stop.set()
            answers = [a for o in others for a in o.result(timeout=300)]
        for response in grown:
            self.assertEqual(500, response.status, response)
            self.assertNotIn(b"still here", response.raw)
        self.assertGreater(len(answers), 0)
        self.assertEqual([(200, True)] * len(answers), answers, "the ordinary requests beside the growers")
        self.assertEqual(2, self.site.error_log()[log_before:].count(OUT_OF_MEMORY))
        self.site.assert_serving("two scripts that grew without bound")
        # A worker that ran a grower serves a script of ordinary size again.
        self.assert_took(40)


if __name__ == "__main__":
    unittest.main()
