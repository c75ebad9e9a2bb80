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


def resident_megabytes(pid):
    """The process's resident memory (VmRSS), in megabytes."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    raise AssertionError("no VmRSS for process %d" % pid)


class KeptMemory(SiteTest):
    """One worker, which keeps its interpreters' memory from one request to
    the next (reset in between): a request finds nothing of the one before
    in it, the memory limit holds as on fresh memory, and what a big script
    took beyond the few megabytes kept is given back to the system."""
    site_options = {"settings": {"ScriptMemoryLimit": 128}, "server_args": ["--threads", "1"]}

    def test_a_request_finds_nothing_of_the_one_before(self):
        # The look sees a script's own freed data: finding nothing after
        # another request's fill is no blindness of the look.
        mark = marker()
        response = self.site.get("/t/leftovers.pl?both+" + mark)
        self.assertRegex(response.text(), r"^found [1-9][0-9]*\n$", "a look after a fill in the same script")
        for size in ("hello", "big"):
            with self.subTest(before=size):
                mark = marker()
                if size == "big":
                    self.assertEqual(200, self.site.get("/t/memory.pl?take+20").status)
                filled = self.site.get("/t/leftovers.pl?fill+" + mark)
                self.assertEqual((200, "filled 500\n"), (filled.status, filled.text()))
                looked = self.site.get("/t/leftovers.pl?look+" + mark)
                self.assertEqual((200, "found 0\n"), (looked.status, looked.text()),
                                 "the next request on the worker found the last one's data")

    def test_the_limit_holds_request_after_request(self):
        log_before = len(self.site.error_log())
        for megabytes, fits in [(100, True), (200, False), (200, False), (100, True), (60, True)]:
            with self.subTest(megabytes=megabytes):
                response = self.site.get("/t/memory.pl?take+%d" % megabytes)
                if fits:
                    self.assertEqual((200, "took %d MB\n" % megabytes), (response.status, response.text()))
                else:
                    self.assertEqual(500, response.status, response)
        self.assertEqual(2, self.site.error_log()[log_before:].count(OUT_OF_MEMORY))

    def test_memory_of_a_big_request_is_given_back(self):
        if self.site.warm:
            self.skipTest("a warm request's clone keeps nothing, and a helper destroys it after the response")
        pid = self.site.server.process.pid
        for _ in range(3):
            self.assertEqual(200, self.site.get("/examples/hello.pl").status)
        before = resident_megabytes(pid)
        # Twice: memory kept after the first would be written by the second.
        for _ in range(2):
            self.assertEqual(200, self.site.get("/t/memory.pl?take+100").status)
        after = resident_megabytes(pid)
        self.assertLess(after - before, 16, "resident memory %.1f MB before two 100 MB scripts, %.1f MB after"
                        % (before, after))


if __name__ == "__main__":
    unittest.main()
