"""Process calls inside the server: exits end only the script, exec and fork
are refused, commands run as children connected through pipes, and what a
script leaves open is closed at the end of its request."""

import os
import time
import unittest
import urllib.parse

from served_site import SiteTest

EXECVP = "refused: Tobrin does not support shelling (Execvp) at "
FORK = "refused: fork() is not implemented in Tobrin at "
DUMP = "refused: dump is not supported at "


class ProcessCalls(SiteTest):

    def run_way(self, way):
        """The response of process.pl for `way`, and the file its children write."""
        parts = [way, self.site.perl, self.site.windows(self.site.scratch)]
        response = self.site.get("/t/process.pl?" + "+".join(urllib.parse.quote(p, safe="") for p in parts),
                                 timeout=60)
        return response, os.path.join(self.site.scratch, way + ".txt")

    def test_exits_end_only_the_script(self):
        cases = [
            ("exit", "before\n"),
            ("exit_in_eval", "in eval\n"),
            ("posix_exit", "before\n"),
            ("exit_in_end", "body\n"),
            ("exit_in_destroy", "body\n"),
        ]
        for way, body in cases:
            with self.subTest(way):
                response, _ = self.run_way(way)
                self.assertEqual(200, response.status, response)
                self.assertEqual(body, response.text())
                self.site.assert_serving(way)

    def test_exec_and_fork_are_refused_and_catchable(self):
        cases = [
            ("exec_string", EXECVP),
            ("exec_shell", EXECVP),
            ("exec_list", EXECVP),
            ("exec_indirect", EXECVP),
            ("fork", FORK),
            # dump had set a flag of the whole process on its way to its
            # error, and the next fresh interpreter started without a program.
            ("dump", DUMP),
            ("dump_label", DUMP),
        ]
        for way, refusal in cases:
            with self.subTest(way):
                response, written = self.run_way(way)
                self.assertEqual(200, response.status, response)
                lines = response.text().split("\n")
                self.assertTrue(lines[0].startswith(refusal), response.text())
                self.assertRegex(lines[0], r"process\.pl line \d+\.$")
                self.assertEqual("the command did not run", lines[1])
                self.assertFalse(os.path.exists(written), "the refused command ran")
                self.site.assert_serving(way)

    def test_the_undump_switch_fails_only_its_script(self):
        log_before = len(self.site.error_log())
        response = self.site.get("/t/undump_switch.pl")
        self.assertEqual(500, response.status, response)
        self.assertNotIn(b"ran", response.body)
        self.assertIn("dump is not supported", self.site.error_log()[log_before:])
        self.site.assert_serving("a script with -u on its #! line")

    def test_commands_and_their_output(self):
        cases = [
            ("backticks", "out: hello\nstatus: 0\n"),
            ("backticks_status", "exit: 5\n"),
            ("system_list", "system: 0\nran"),
            ("system_status", "exit: 4\n"),
            ("system_output", "before\nfrom the child\nafter\n"),
            ("system_shell_output", "from a shell\nstatus: 0\n"),
            ("system_large_output", "x" * 100_000 + "\nafter\n"),
            ("system_to_file", "file: into the file\n"),
            ("from_string", "read: from a pipe\n"),
            ("from_list", 'read: a b|say "hi"|back\\slash|end\\\n'),
            ("close_status", "exit: 3\n"),
            ("to_list", "exit: 0\nWRITTEN TO A CHILD\n"),
            ("to_string", "exit: 0\nWRITTEN TO A CHILD\n"),
            ("to_sorting_list", "before\na\nb\nafter\n"),
            ("to_sorting_string", "before\nc\nd\nafter\n"),
            ("to_echoing", ("y" * 1000 + "\n") * 1000 + "after\n"),
            ("alarm_system", "interrupted: alarm\n"),
            ("alarm_backticks", "interrupted: alarm\n"),
            ("alarm_pipe_read", "interrupted: alarm\n"),
            ("pipe", "read: through a pipe\n"),
            ("dup_stdout", "through a copy of STDOUT\nafter the copy\n"),
        ]
        for way, body in cases:
            with self.subTest(way):
                response, _ = self.run_way(way)
                self.assertEqual(200, response.status, response)
                self.assertEqual(body, response.text())

    def test_a_system_commands_errors_go_to_the_error_log(self):
        for way, text in (("system_output", "to stderr"), ("to_sorting_list", "sorted")):
            with self.subTest(way):
                response, _ = self.run_way(way)
                self.assertNotIn(text, response.text())
                self.assertIn(text, self.site.error_log())

    def test_a_read_pipe_gets_the_childs_standard_error_too(self):
        response, _ = self.run_way("from_stderr")
        self.assertRegex(response.text(), r"^read: (to stderr to stdout|to stdoutto stderr )\n$")

    def test_a_copy_of_stderr_writes_to_the_error_log(self):
        response, _ = self.run_way("dup_stderr")
        self.assertEqual("done\n", response.text())
        logged = self.site.log_entries("through a copy of STDERR " + self.site.windows(self.site.scratch))
        self.assertEqual(1, len(logged), self.site.error_log())

    def test_streams_and_pipes_left_open_are_closed_at_the_end(self):
        response, written = self.run_way("left_open")
        self.assertEqual("left open\n", response.text())
        deadline = time.monotonic() + 30
        while not os.path.exists(written) and time.monotonic() < deadline:
            time.sleep(0.2)
        time.sleep(0.5)
        with open(written) as child_output:
            self.assertEqual("THE CHILD READS TO THE END\n", child_output.read(),
                             "the child never saw the end of its input")
        with open(os.path.join(self.site.scratch, "left.txt")) as left:
            self.assertEqual("buffered, never closed\n", left.read())
        self.site.assert_serving("left_open")


if __name__ == "__main__":
    unittest.main()
