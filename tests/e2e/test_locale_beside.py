"""A script's locale does not reach the scripts running beside it: while
eight clients loop setting the German locale (the C runtime under Wine has
no per-thread locales, so each setlocale is the whole process's for a
moment), other scripts format and parse numbers and check module versions
the C locale's way, every time."""

import concurrent.futures
import threading
import unittest

from served_site import SiteTest

FLIPPERS = 8
CHECKERS = 4


class LocaleBeside(SiteTest):
    site_options = {"server_args": ["--threads", str(FLIPPERS + CHECKERS + 2)]}

    def test_numbers_and_versions_beside_locale_changes(self):
        stop = threading.Event()

        def flip():
            flipped = 0
            while not stop.is_set():
                response = self.site.get("/t/locale_beside.pl?flip+500")
                self.assertEqual(200, response.status, response)
                self.assertRegex(response.text(), r"^flipped 500 set \d+\n$")
                flipped += int(response.text().split()[-1])
            return flipped

        def check():
            answers = []
            for _ in range(15):
                response = self.site.get("/t/locale_beside.pl?numbers+2000")
                answers.append((response.status, response.text()))
            return answers

        with concurrent.futures.ThreadPoolExecutor(FLIPPERS + CHECKERS) as pool:
            flippers = [pool.submit(flip) for _ in range(FLIPPERS)]
            checkers = [pool.submit(check) for _ in range(CHECKERS)]
            answers = [a for c in checkers for a in c.result(timeout=600)]
            stop.set()
            flips = sum(f.result(timeout=300) for f in flippers)
        self.assertGreater(flips, 0, "no German locale was set beside the checks")
        wrong = [a for a in answers if a != (200, "wrong 0\n")]
        self.assertEqual([], wrong, "%d of %d checks went wrong beside %d German locales set"
                         % (len(wrong), len(answers), flips))
        # The script's own `use locale` still has the German radix.
        response = self.site.get("/t/process_state.pl?setlocale+x")
        self.assertEqual("set German_Germany.1252\nnow German_Germany.1252\n1,5\n", response.text())


if __name__ == "__main__":
    unittest.main()
