"""A script's standard error and its failures reach the error log beside the
module, under the script's name; with debug output off (the default) the
browser sees none of it."""

import re
import unittest

from served_site import SiteTest, marker

ENTRY_HEADER = r"\*\*\* '%s' error message at: \d{4}/\d\d/\d\d \d\d:\d\d:\d\d\r\n"


class Errors(SiteTest):

    def entry(self, url_path, mark):
        """The one log entry holding `mark`, checked to name the script."""
        entries = self.site.log_entries(mark)
        self.assertEqual(1, len(entries), "log entries holding %s: %r" % (mark, entries))
        self.assertRegex(entries[0], "^" + ENTRY_HEADER % re.escape(self.site.script_path(url_path)))
        return entries[0].split("\r\n", 1)[1]

    def test_standard_error_is_logged_and_not_shown(self):
        cases = [
            ("warn", "warned {m}\r\n"),
            ("stderr", "to stderr {m}\r\n{m} formatted\r\n"),
        ]
        for way, logged in cases:
            with self.subTest(way):
                mark = marker()
                response = self.site.get("/t/errors.pl?%s+%s" % (way, mark))
                self.assertEqual(200, response.status, response)
                self.assertEqual("page %s\n" % mark, response.text())
                self.assertEqual(logged.format(m=mark), self.entry("/t/errors.pl", mark))

    def test_failed_scripts_answer_500_and_are_logged(self):
        cases = [
            ("/t/errors.pl?die+{m}", "died <{m}>\r\n"),
            ("/t/compile_error.pl?{m}", r"compiling {m}\r\nsyntax error at .*compile_error\.pl line 7, near \"= ;\""),
        ]
        for target, logged in cases:
            with self.subTest(target):
                mark = marker()
                response = self.site.get(target.format(m=mark))
                self.assertEqual(500, response.status, response)
                self.assertNotIn(mark.encode(), response.raw)
                self.assertRegex(self.entry(target.split("?")[0], mark), logged.format(m=mark))

    def test_die_after_the_head_keeps_the_page_and_logs(self):
        mark = marker()
        response = self.site.get("/t/errors.pl?die_after_output+" + mark)
        self.assertEqual("page %s\n" % mark, response.text())
        self.assertEqual("died late %s\r\n" % mark, self.entry("/t/errors.pl", mark))

    def test_no_output(self):
        path = self.site.script_path("/t/errors.pl")
        message = "'%s' script produced no output\r\n" % path
        # The page names the script by its URL; the log by its file.
        page = "'/t/errors.pl' script produced no output\r\n"
        for way in ("nothing", "stderr_only"):
            with self.subTest(way):
                mark = marker()
                log_before = self.site.error_log()
                response = self.site.get("/t/errors.pl?%s+%s" % (way, mark))
                self.assertEqual(500, response.status, response)
                self.assertEqual("text/html", response.headers.get("content-type"), response)
                self.assertEqual(page.encode(), response.body)
                self.assertTrue(response.raw.startswith(response.status_line.encode() + b"\r\n"), response)
                # (the server adds its Connection header at the end of the head)
                self.assertRegex(response.raw, rb"\r\nContent-Type: text/html\r\n(Connection: close\r\n)?\r\n")
                added = self.site.error_log()[len(log_before):]
                if way == "nothing":
                    self.assertRegex(added, "^\r\n" + ENTRY_HEADER % re.escape(path) + re.escape(message) + "$")
                else:
                    self.assertEqual("only stderr %s\r\n" % mark, self.entry("/t/errors.pl", mark))
                    self.assertNotIn("produced no output", added)


if __name__ == "__main__":
    unittest.main()
