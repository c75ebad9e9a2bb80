"""What one script does stays with its own request: a client that goes away
or stops reading ends the script's writes, not the worker; a script past its
time limit is stopped wherever it is and the worker serves again; closed
standard streams, a umask or a locale do not reach the next request; a flood
of error text reaches the log whole, in pieces, without being held whole."""

import os
import re
import signal
import socket
import threading
import time
import unittest
import urllib.parse

from served_site import Response, SiteTest, dist_file, marker, windows_path


def processes_naming(*texts):
    """The ids of the processes of this machine whose command line holds
    every one of `texts` (a Windows program under Wine shows its own command
    line)."""
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open("/proc/%s/cmdline" % name, "rb") as f:
                    line = f.read()
                if all(text.encode() in line for text in texts):
                    found.append(int(name))
            except OSError:
                pass
    return found


def wait_for(what, probe, timeout=120):
    """Polls probe() until it answers something true; fails after timeout."""
    end = time.monotonic() + timeout
    while True:
        found = probe()
        if found:
            return found
        if time.monotonic() > end:
            raise AssertionError("no %s within %d s" % (what, timeout))
        time.sleep(0.2)


class BrokenClients(SiteTest):
    # One worker: a worker that stays busy after its client is gone leaves
    # nobody to answer the next request.
    site_options = {"server_args": ["--threads", "1", "--timeout", "3"]}

    def open_request(self, target):
        conn = socket.create_connection(("127.0.0.1", self.site.server.port), timeout=60)
        conn.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % target).encode())
        return conn

    def failed_print(self, mark):
        entries = self.site.log_entries(mark)
        return entries[0] if entries else None

    def test_a_client_that_leaves_or_stops_reading_ends_the_print(self):
        # (Past its first 64 KB a response's output may wait in the server,
        # up to 8 MB, for a client that reads slowly: the page is longer, so
        # that the print fails, not the queue takes it all.)
        for way, megabytes in (("closes after 1 KB", 16), ("stops reading", 64)):
            with self.subTest(way):
                mark = marker()
                conn = self.open_request("/t/big_page.pl?%d+%s" % (megabytes, mark))
                try:
                    if way == "closes after 1 KB":
                        received = b""
                        while len(received) < 1024:
                            chunk = conn.recv(1024)
                            self.assertTrue(chunk, "the page ended after %d bytes" % len(received))
                            received += chunk
                        # Unread data left: the close resets the connection.
                        conn.close()
                    entry = wait_for("log entry of the failed print", lambda: self.failed_print(mark))
                    self.assertRegex(entry, r"%s print failed after \d+ bytes: Broken pipe\r\n" % mark)
                    sent = int(entry.split("after ")[1].split(" ")[0])
                    self.assertLess(sent, megabytes << 20, entry)
                    # The one worker is free again while the old client still
                    # holds its connection.
                    self.site.assert_serving(after="a client that %s" % way)
                finally:
                    conn.close()


class TimeLimit(SiteTest):
    # One worker: each stopped script must leave it free for the next. The
    # server's read time-out is longer than the limit, so a blocked read
    # comes back after the limit has run out.
    site_options = {"settings": {"ScriptTimeLimit": 3}, "server_args": ["--threads", "1", "--timeout", "8"]}

    def ask(self, way, mark):
        query = "+".join(urllib.parse.quote(p, safe="") for p in (way, mark, self.site.perl))
        target = "/t/overtime.pl?" + query
        if way == "read":
            # 64 KB of the 128 KB announced, without a line end; the rest never
            # comes.
            conn = socket.create_connection(("127.0.0.1", self.site.server.port), timeout=120)
            with conn:
                conn.sendall(("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                              "Content-Length: 131072\r\n\r\n" % target).encode() + b"r" * 65536)
                chunks = []
                while True:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    chunks.append(chunk)
            return Response(b"".join(chunks))
        return self.site.get(target, timeout=120)

    def test_a_script_past_its_time_is_stopped_wherever_it_is(self):
        # (way, status, body): a stopped script that sent nothing answers 500;
        # what was sent before the stop stands. None: the page has nothing
        # of the script's.
        cases = [
            ("loop", 500, None),
            ("eval", 500, None),
            ("sleep", 500, None),
            ("pause", 500, None),
            ("pipe", 500, None),
            ("system", 500, None),
            ("backticks", 500, None),
            ("grandchild", 500, None),
            ("select_30", 500, None),
            ("select_1e9", 500, None),
            ("win32_sleep", 500, None),
            ("accept", 500, None),
            ("socket_read", 500, None),
            ("socket_select", 500, None),
            ("flock", 500, None),
            # The read fails at the server's time-out, which then answers
            # the body that never came itself.
            ("read", 408, None),
            ("begin", 500, None),
            ("sent", 200, "sent {m}\n"),
            # The script's own part ends; its END block or a DESTROY in the
            # global destruction would not.
            ("end", 200, "after {m}\n"),
            ("destroy", 200, "after {m}\n"),
        ]
        path = re.escape(self.site.script_path("/t/overtime.pl"))
        for way, status, body in cases:
            with self.subTest(way):
                mark = marker()
                stops_before = len(self.site.log_entries("ran out of time"))
                response = self.ask(way, mark)
                self.assertEqual(status, response.status, response)
                if body is None:
                    self.assertNotIn(mark.encode(), response.raw)
                else:
                    self.assertEqual(body.format(m=mark), response.text())
                # With warm interpreters the global destruction comes after
                # the response, and its stop is logged then.
                deadline = time.monotonic() + 30
                entries = self.site.log_entries("ran out of time")
                while len(entries) <= stops_before and time.monotonic() < deadline:
                    time.sleep(0.2)
                    entries = self.site.log_entries("ran out of time")
                self.assertGreater(len(entries), stops_before, "no log entry says the script ran out of time")
                self.assertRegex(entries[-1], r"'%s' ran out of time: stopped after the ScriptTimeLimit of 3 "
                                              r"seconds\r\n" % path)
                if way not in ("end", "destroy"):
                    self.assertEqual([], self.site.log_entries(mark), "the script went on after the stop")
                if way == "grandchild":
                    # The program it started sleeps 600 s unless its job ends.
                    wait_for("the end of the program the script's command started",
                             lambda: not processes_naming(mark), timeout=30)
                self.site.assert_serving(after="a script stopped in %s" % way)
                # Each case leaves one entry; the next case reads its own.
                self.clear_log()

    def clear_log(self):
        os.remove(os.path.join(self.site.ext, "Tobrin-Err.log"))


class ShutDownWithChildren(SiteTest):
    # No time limit: the script runs until the server stops.
    site_options = {"settings": {"ScriptTimeLimit": 0}, "server_args": ["--timeout", "2"]}

    def test_the_servers_shut_down_ends_the_programs_of_a_running_script(self):
        mark = marker()
        query = "+".join(urllib.parse.quote(p, safe="") for p in ("grandchild", mark, self.site.perl))

        def ask():
            try:
                self.site.get("/t/overtime.pl?" + query, timeout=120)
            except (OSError, AssertionError):
                pass    # the server went away under the request

        asking = threading.Thread(target=ask, daemon=True)
        asking.start()
        wait_for("the program the script's command started", lambda: processes_naming(mark), timeout=60)
        self.site.server.stop()
        wait_for("the end of the program after the shut-down", lambda: not processes_naming(mark), timeout=30)
        asking.join(30)


def end_processes_naming(text):
    """Ends what a failed case left behind (the processes named by its mark)."""
    for pid in processes_naming(text):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


class ProgramsOfChildren(SiteTest):
    """A script's child that at once starts a program of its own, in every way
    a script starts a child: the program is in the request's job too, and
    ends with the script. The site's module is a test build that lets every
    child which runs before it has joined the job start its program first
    (a busy machine may let it do so): a child that joins only once it runs
    leaves its program out of the job."""
    site_options = {"settings": {"ScriptTimeLimit": 4}, "server_args": ["--threads", "1", "--timeout", "8"],
                    "module": "TobrinChildRunsFirst.dll"}
    ways = ("system_nowait", "system", "system_string", "backticks", "pipe_list", "pipe_string", "write_pipe",
            "win32_spawn")

    def ask(self, way, mark):
        query = "+".join(urllib.parse.quote(p, safe="") for p in (way, mark, starts_program()))
        return self.site.get("/t/starts_programs.pl?" + query, timeout=120)

    def test_a_program_started_at_once_by_a_child_ends_with_the_stopped_script(self):
        for way in self.ways:
            with self.subTest(way):
                mark = marker()
                try:
                    response = self.ask(way, mark)
                    self.assertEqual(500, response.status, response)
                    self.assertEqual([], self.site.log_entries("no such way"), way)
                    self.assertEqual(1, len(self.site.log_entries("ran out of time")), "the script was not stopped")
                    wait_for("the end of the programs the script's children started",
                             lambda: not processes_naming(mark), timeout=30)
                finally:
                    end_processes_naming(mark)
                    os.remove(os.path.join(self.site.ext, "Tobrin-Err.log"))



class ProgramsOfChildrenAtShutDown(SiteTest):
    """The same children of a script still running when the server shuts
    down: their programs end with it."""
    site_options = {"settings": {"ScriptTimeLimit": 0}, "server_args": ["--timeout", "2"],
                    "module": "TobrinChildRunsFirst.dll"}

    def test_the_servers_shut_down_ends_the_programs_of_the_childrens_children(self):
        mark = marker()
        query = "+".join(urllib.parse.quote(p, safe="") for p in ("system_nowait", mark, starts_program()))

        def ask():
            try:
                self.site.get("/t/starts_programs.pl?" + query, timeout=120)
            except (OSError, AssertionError):
                pass    # the server went away under the request

        asking = threading.Thread(target=ask, daemon=True)
        asking.start()
        try:
            wait_for("the three programs the script's children started",
                     lambda: len(processes_naming(mark, "wait")) == 3, timeout=60)
            self.site.server.stop()
            wait_for("the end of the programs after the shut-down", lambda: not processes_naming(mark), timeout=30)
        finally:
            end_processes_naming(mark)
            asking.join(30)


def starts_program():
    """The test program that starts a program of its own, as scripts name it."""
    return windows_path(dist_file("tests", "starts_program.exe"))


class ProcessState(SiteTest):
    site_options = {"server_args": ["--threads", "2"]}

    def report(self):
        mark = marker()
        response = self.site.post("/t/process_state.pl?report+" + mark, b"body of " + mark.encode())
        self.assertEqual(200, response.status, response)
        self.assertEqual(["%s standard error works\r\n" % mark],
                         [entry.split("\r\n", 1)[1] for entry in self.site.log_entries(mark)])
        return response.text()

    def expected_report(self, text):
        lines = text.split("\n")
        self.assertEqual(["umask 000", "locale C", "1.5"], lines[:3], "a fresh request's state")
        self.assertRegex(lines[3], r"^input works: body of m[0-9a-f]+$")

    def test_a_script_that_closes_its_standard_streams_leaves_them_to_the_next(self):
        # Closing STDOUT first, that script writes nothing: the no-output page, 500.
        for way, answer in (("close_stdin", 200), ("close_stdout", 500), ("close_stderr", 200)):
            with self.subTest(way):
                mark = marker()
                response = self.site.get("/t/process_state.pl?%s+%s" % (way, mark))
                self.assertEqual(answer, response.status, response)
                for _ in range(3):
                    self.expected_report(self.report())

    def test_relative_names_are_taken_from_the_scripts_directory(self):
        mark = marker()
        folder = urllib.parse.quote(self.site.windows(self.site.scratch), safe="")
        response = self.site.get("/t/process_state.pl?relative_names+%s+%s" % (mark, folder))
        self.assertEqual(200, response.status, response)
        self.assertEqual("rel2abs: 1\n-e one: 1\nlstat one: 13\n-l one: 0\nglob: one,three,two\nunlink one: 1\n"
                         "rename two: 1\nchmod three: 1\nutime three: 1\nunlink the rest: 2\nleft: \n"
                         "rmdir: 1\n", response.text())

    def test_umask_and_locale_stay_with_the_script_that_set_them(self):
        self.expected_report(self.report())
        response = self.site.get("/t/process_state.pl?umask+" + marker())
        self.assertEqual("umask 277\n", response.text())
        self.expected_report(self.report())
        # (The runtime under Wine has no per-thread locales: a request beside
        # this one would see its locale while it runs.)
        response = self.site.get("/t/process_state.pl?setlocale+" + marker())
        self.assertEqual("set German_Germany.1252\nnow German_Germany.1252\n1,5\n", response.text())
        for _ in range(3):
            self.expected_report(self.report())


class OpenFileShare(SiteTest):
    # Two workers: the script that holds its share asks the server for
    # another script meanwhile.
    site_options = {"settings": {"ScriptOpenFiles": 40}, "server_args": ["--threads", "2"]}

    def test_past_its_share_of_descriptors_a_script_gets_emfile_and_others_still_open(self):
        mark = marker()
        response = self.site.get("/t/open_files.pl?hold+%s+200" % mark, timeout=120)
        self.assertEqual(200, response.status, response)
        first, rest = response.text().split("\n", 1)
        opened = re.match(r"%s opened (\d+), then: Too many open files$" % mark, first)
        self.assertTrue(opened, "the opens did not stop at the share: %r" % first)
        # The script's own few descriptors (its source, Perl's) count too.
        self.assertLessEqual(int(opened.group(1)), 40, first)
        self.assertGreaterEqual(int(opened.group(1)), 30, first)
        self.assertEqual("the other script opened its file\n", rest)
        self.site.assert_serving(after="a script that used its share of descriptors")


class ErrorLimit(SiteTest):
    site_options = {"settings": {"ScriptErrorLimit": 1}}

    def test_error_text_past_the_limit_is_dropped_and_counted(self):
        mark = marker()
        response = self.site.get("/t/stderr_flood.pl?3+%s+raw" % mark)
        self.assertEqual(200, response.status, response)
        self.assertEqual("%s wrote 3072 lines\n" % mark, response.text())
        # The script's lines end in LF; the log writes each as CR LF.
        line_bytes = len("%s 0000001 %s\n" % (mark, "e" * 1000))
        texts = [entry.split("\r\n", 1)[1] for entry in self.site.log_entries(mark)]
        logged = "".join(texts).replace("\r\n", "\n")
        self.assertEqual(1 << 20, len(logged), "bytes of error text logged")
        self.assertTrue(logged.startswith("%s 0000001 " % mark), logged[:80])
        dropped = self.site.log_entries("ScriptErrorLimit")
        self.assertEqual(1, len(dropped), dropped)
        self.assertRegex(dropped[0], r"\r\nerror text past the ScriptErrorLimit of 1 MB was dropped: %d bytes not "
                                     r"logged\r\n$" % (3072 * line_bytes - (1 << 20)))


class ErrorFlood(SiteTest):
    # No error limit: the whole flood is logged.
    site_options = {"settings": {"ScriptErrorLimit": 0}}

    def test_a_flood_of_error_text_is_logged_whole_in_pieces(self):
        mark = marker()
        megabytes = 16
        response = self.site.get("/t/stderr_flood.pl?%d+%s" % (megabytes, mark))
        lines = megabytes * 1024
        self.assertEqual(200, response.status, response)
        self.assertEqual("%s wrote %d lines\n" % (mark, lines), response.text())
        entries = self.site.log_entries(mark)
        # Held text is at most 1 MiB; each line feed became CR LF in the log.
        self.assertGreaterEqual(len(entries), megabytes, "the text was not logged in pieces")
        texts = [entry.split("\r\n", 1)[1] for entry in entries]
        for text in texts:
            self.assertLessEqual(len(text), (1 << 20) + text.count("\r\n"), "a piece longer than the held limit")
        logged = "".join(texts).split("\r\n")
        expected = ["%s %07d %s" % (mark, n, "e" * 1000) for n in range(1, lines + 1)] + [""]
        for n, (got, want) in enumerate(zip(logged, expected)):
            if got != want:
                self.fail("logged line %d is %r, expected %r" % (n, got[:80], want[:80]))
        self.assertEqual(len(expected), len(logged), "number of lines logged")


if __name__ == "__main__":
    unittest.main()
