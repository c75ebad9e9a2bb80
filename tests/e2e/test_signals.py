"""Signals a script sends: to the server's own process ($$, in every form)
they are the script's own (its handler runs, or it ends with the signal in
the error log), never the server's; to the script's children they work as
in Perl."""

import re
import unittest
import urllib.parse

from served_site import SiteTest

ENTRY_HEADER = r"\*\*\* '%s' error message at: [0-9/: ]+\r\n"


class Signals(SiteTest):
    site_options = {"server_args": ["--threads", "2"]}

    def signal(self, query):
        log_before = len(self.site.error_log())
        response = self.site.get("/t/signals.pl?" + query, timeout=120)
        return response, self.site.error_log()[log_before:]

    def terminated(self, name, number):
        return (ENTRY_HEADER % re.escape(self.site.script_path("/t/signals.pl"))
                + re.escape("Terminating on signal SIG%s(%d)\r\n" % (name, number)))

    def test_a_signal_to_its_own_process_ends_only_the_script(self):
        cases = [
            ("kill_9", "KILL", 9),
            ("kill_name", "KILL", 9),
            ("kill_sig_name", "KILL", 9),
            ("kill_with_a_handler", "KILL", 9),
            ("hup", "HUP", 1),
            ("int", "INT", 2),
            ("term", "TERM", 15),
            ("break", "BREAK", 21),
            ("group", "KILL", 9),
            ("group_name", "KILL", 9),
            ("negative_pid", "KILL", 9),
            ("group_and_pid", "KILL", 9),
        ]
        for way, name, number in cases:
            with self.subTest(way):
                response, logged = self.signal(way)
                self.assertEqual(200, response.status, response)
                self.assertEqual("before\n", response.text(), "the script went on after the signal")
                self.assertRegex(logged, self.terminated(name, number))
                self.site.assert_serving(way)

    def test_a_script_killed_before_its_output_fails_the_request(self):
        response, logged = self.signal("silent_kill")
        self.assertEqual(500, response.status, response)
        self.assertRegex(logged, self.terminated("KILL", 9))
        self.site.assert_serving("silent_kill")

    def test_handled_ignored_and_harmless_signals_let_the_script_go_on(self):
        cases = [
            ("handled", "before\nhandled HUP\nafter\n"),
            ("handled_term", "before\nhandled TERM\nafter\n"),
            ("ignored", "before\nignored: 1\nafter\n"),
            ("zero", "before\nzero: 1\nafter\n"),
            ("child_default", "before\nchld: 1\nafter\n"),
            ("lowest_pid", "before\nlowest: 00\nafter\n"),
        ]
        for way, body in cases:
            with self.subTest(way):
                response, logged = self.signal(way)
                self.assertEqual(200, response.status, response)
                self.assertEqual(body, response.text())
                self.assertNotIn("Terminating", logged)
                self.site.assert_serving(way)

    def test_signals_reach_the_scripts_own_child(self):
        # The child ends with the signal's number as its exit code, as
        # perl.exe's kill ends a child.
        cases = [("KILL", 9), ("9", 9), ("HUP", 1)]
        perl = urllib.parse.quote(self.site.perl, safe="")
        for signal, code in cases:
            with self.subTest(signal):
                response, _ = self.signal("child+%s+%s" % (perl, signal))
                self.assertEqual("child said: ready\nalive: 1\nsignalled: 1\nthen: \nstatus: %d\n" % (code << 8),
                                 response.text())
                self.site.assert_serving("a signal to a child")


if __name__ == "__main__":
    unittest.main()
