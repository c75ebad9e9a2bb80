"""The budget of all scripts' memory together (ProcessMemoryLimit,
megabytes): many big scripts at once, each under its own ScriptMemoryLimit,
take no more than the budget between them; the ones that would go past it
end with "Out of memory!" in the error log and status 500, while small
requests beside them are all answered and the server process is the same
one throughout. Without a setting the budget is three quarters of the
process's address space."""

import concurrent.futures
import os
import re
import tempfile
import threading
import time
import unittest
import urllib.parse

from served_site import SiteTest, marker

OUT_OF_MEMORY = "Out of memory!"


class BudgetChecks:
    """Holders: `count` scripts that take `megabytes` each and hold it until
    all of them have either taken it or been refused."""

    def server_pid(self):
        response = self.site.get("/t/memory.pl?pid")
        match = re.match(r"pid (\d+)\n$", response.text())
        self.assertTrue(match, response)
        return int(match.group(1))

    def hold_all(self, count, megabytes):
        folder = tempfile.mkdtemp(dir=self.site.scratch)
        target = "/t/memory.pl?hold+%d+%s" % (megabytes, urllib.parse.quote(self.site.windows(folder), safe=""))
        stop = threading.Event()

        def small():
            answers = []
            while not stop.is_set():
                mark = marker()
                response = self.site.get("/t/getenv.pl?QUERY_STRING+" + mark, timeout=120)
                answers.append((response.status, mark in response.text()))
            return answers

        def settled(holders):
            # Every holder has either taken its memory (its file is there)
            # or been refused (answered).
            deadline = time.monotonic() + 600
            while True:
                holding = len([n for n in os.listdir(folder) if n.startswith("holder-")])
                refused = len([h for h in holders if h.done()])
                if holding + refused >= len(holders):
                    return holding
                self.assertLess(time.monotonic(), deadline, "holders: %d holding, %d answered" % (holding, refused))
                time.sleep(0.2)

        with concurrent.futures.ThreadPoolExecutor(count + 2) as pool:
            smalls = [pool.submit(small) for _ in range(2)]
            # The holders start one after another and all hold together: had
            # they grown side by side, the budget could refuse each of them
            # half-way, and which ones fit would be down to timing.
            holders = []
            for _ in range(count):
                holders.append(pool.submit(self.site.get, target, timeout=600))
                holding = settled(holders)
            with open(os.path.join(folder, "release"), "w"):
                pass
            responses = [h.result(timeout=600) for h in holders]
            stop.set()
            answers = [a for s in smalls for a in s.result(timeout=300)]
        return responses, holding, answers

    def test_big_scripts_together_stay_within_the_budget(self):
        pid = self.server_pid()
        log_before = len(self.site.error_log())
        responses, holding, answers = self.hold_all(self.holders, self.megabytes)
        held = [r for r in responses if r.status == 200]
        refused = [r for r in responses if r.status != 200]
        for response in held:
            self.assertEqual("held %d MB\n" % self.megabytes, response.text())
        for response in refused:
            self.assertEqual(500, response.status, response)
        self.assertEqual(holding, len(held), "every holder that took its memory answered")
        self.assertGreater(len(held), 0, "no big script got its memory")
        self.assertGreater(len(refused), 0, "every big script got its memory: no budget held them")
        self.assertLessEqual(len(held) * self.megabytes, self.budget_mb, "the holders took more than the budget")
        self.assertEqual(len(refused), self.site.error_log()[log_before:].count(OUT_OF_MEMORY))
        self.assertGreater(len(answers), 0)
        self.assertEqual([(200, True)] * len(answers), answers, "the small requests beside the big ones")
        self.assertEqual(pid, self.server_pid(), "the server process changed")
        self.site.assert_serving("big scripts at the budget")


class SetBudget(BudgetChecks, SiteTest):
    """A budget of 400 MB: eight scripts of 100 MB, each under its limit of 128 MB."""
    site_options = {"settings": {"ProcessMemoryLimit": 400, "ScriptMemoryLimit": 128},
                    "server_args": ["--threads", "12"]}
    holders, megabytes, budget_mb = 8, 100, 400


class DefaultBudget(BudgetChecks, SiteTest):
    """No setting: three quarters of the address space (1.5 GB of 2 GB, 3 GB
    of 4 GB). Twenty scripts of 200 MB, each under the default limit of
    256 MB, would take 4 GB."""
    site_options = {"server_args": ["--threads", "24"]}
    holders, megabytes, budget_mb = 20, 200, 3072


if __name__ == "__main__":
    unittest.main()
