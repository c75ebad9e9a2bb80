"""The supervising process of tobrin-server.exe under Wine: it owns the
listening socket and runs the serving processes (each a whole server with
the tests' echo extension), restarts one that dies and stops them all on
the server's stop paths. Processes are ended for real (SIGKILL by pid, an
access violation in the extension), requests are real HTTP over loopback.
"""

import os
import re
import shutil
import signal
import socket
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from tobrin_server import TobrinServer, dist_file, windows_path  # noqa: E402

ECHO_MAP = ["--map", ".echo=" + windows_path(dist_file("tests", "EchoExtension.dll"))]
CLIENTS = 4
ENDED = re.compile(r"serving process (\d+) \(pid (\d+)\) ended unexpectedly after [\d.]+ s: ([^\r\n]*)")


def send(port, query, timeout=60):
    """Opens a connection and sends GET /x.echo?QUERY; returns the socket."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    s.sendall(("GET /x.echo?%s HTTP/1.0\r\nHost: x\r\n\r\n" % query).encode())
    return s


def read_all(s):
    """What the server sent until it closed (or the connection broke)."""
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    except OSError:
        pass
    s.close()
    return data


def answered_pid(response):
    """The serving process's id from a whole 200 answer of the echo, else None."""
    if not response.startswith(b"HTTP/1.1 200 ") and not response.startswith(b"HTTP/1.0 200 "):
        return None
    match = re.search(rb"\npid=(\d+)\r?\n", response)
    return int(match.group(1)) if match else None


def read_pid_line(s):
    """Reads a streaming echo answer up to its pid line; returns the pid."""
    data = b""
    while True:
        match = re.search(rb"\npid=(\d+)\r?\n", data)
        if match:
            return int(match.group(1))
        chunk = s.recv(4096)
        if not chunk:
            raise AssertionError("no pid line in " + repr(data))
        data += chunk


def wait_until(condition, what, timeout=60):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


def port_closed(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
        return False
    except OSError:
        return True


class SupervisorTest(unittest.TestCase):
    def setUp(self):
        self.top = tempfile.mkdtemp(prefix="tobrin-supervisor-")
        self.site = os.path.join(self.top, "site")
        os.mkdir(self.site)
        with open(os.path.join(self.site, "x.echo"), "w") as f:
            f.write("echo\n")
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.stop()
            for pid in server.serving_pids():
                os.kill(pid, signal.SIGKILL)
        shutil.rmtree(self.top, ignore_errors=True)

    def start(self, *args):
        server = TobrinServer(root=self.site, args=ECHO_MAP + list(args))
        self.servers.append(server)
        return server.start()

    def get_pid(self, server):
        return answered_pid(read_all(send(server.port, "pid=1")))

    def test_killed_serving_process_is_restarted_and_no_request_is_lost(self):
        server = self.start("--processes", "1")
        first = self.get_pid(server)
        self.assertIsNotNone(first, server.stderr())
        [unix_pid] = server.serving_pids()
        results = []  # (sent after the restart was logged, pid or None)
        lock = threading.Lock()
        restarted, finished = threading.Event(), threading.Event()

        def client():
            while not finished.is_set():
                after = restarted.is_set()
                try:
                    pid = answered_pid(read_all(send(server.port, "pid=1")))
                except OSError:
                    pid = None
                with lock:
                    results.append((after, pid))

        threads = [threading.Thread(target=client) for _ in range(CLIENTS)]
        for t in threads:
            t.start()
        try:
            wait_until(lambda: sum(1 for a, p in results if p) >= 40, "answers before the kill")
            os.kill(unix_pid, signal.SIGKILL)
            self.assertTrue(server.wait_for_output("ended unexpectedly", 60), server.stderr())
            restarted.set()
            wait_until(lambda: sum(1 for a, p in results if a and p) >= 60, "answers after the restart", 120)
        finally:
            finished.set()
            for t in threads:
                t.join(120)

        after = [p for a, p in results if a]
        self.assertNotIn(None, after, "a request sent after the restart was not answered")
        self.assertEqual(len(set(after)), 1, after)
        self.assertNotEqual(after[0], first, "answered by the killed process")
        err = server.stderr()
        ended = ENDED.findall(err)
        self.assertEqual(ended, [("1", str(first), "exit code 0 without stopping cleanly; restarting it")], err)
        self.assertEqual(err.count("serving process 1 started"), 2, err)
        self.assertIn("serving process 1 started (pid %d)" % after[0], err)
        self.assertEqual(server.stop(), 0, err)
        self.assertEqual(server.serving_pids(), [])

    def test_crash_of_one_process_loses_only_its_own_requests(self):
        server = self.start("--processes", "2")
        # Requests held in both processes: each tells its process at once,
        # then waits 8 s before it ends its answer.
        held = []
        try:
            while len({pid for _, pid in held}) < 2:
                self.assertLess(len(held), 60, "the connections all went to one process")
                s = send(server.port, "pid=1&pause=8000")
                held.append((s, read_pid_line(s)))
            read_all(send(server.port, "crash=1"))
            self.assertTrue(server.wait_for_output("ended unexpectedly", 60), server.stderr())
            [(index, crashed, cause)] = ENDED.findall(server.stderr())
            crashed = int(crashed)
            self.assertEqual(cause, "exception 0xC0000005 (access violation); restarting it")
            for s, pid in held:
                rest = read_all(s)
                if pid == crashed:
                    self.assertNotIn(b"paused 8000", rest, "a held request of the crashed process ended")
                else:
                    self.assertIn(b"paused 8000", rest, "a held request of the other process was lost")
        finally:
            for s, _ in held:
                s.close()
        self.assertEqual(len({pid for _, pid in held} - {crashed}), 1)
        # Served again by two processes, the restarted one among them.
        self.assertTrue(server.wait_for_output("serving process %s started" % index, 300))
        pids = {self.get_pid(server) for _ in range(30)}
        self.assertNotIn(None, pids)
        self.assertNotIn(crashed, pids)

    def test_repeated_crashes_back_off(self):
        server = self.start("--processes", "1")
        for deaths, restart in ((1, "restarting it"),
                                (2, "restarting it in 0.5 s (it ended 2 times in a row within 30 s of its start)"),
                                (3, "restarting it in 1.0 s (it ended 3 times in a row within 30 s of its start)")):
            self.assertIsNotNone(self.get_pid(server), server.stderr())  # queued until it serves
            read_all(send(server.port, "crash=1"))
            wait_until(lambda: len(ENDED.findall(server.stderr())) == deaths, "death %d" % deaths)
            self.assertTrue(ENDED.findall(server.stderr())[-1][2].endswith(restart), server.stderr())
        self.assertIsNotNone(self.get_pid(server), server.stderr())
        self.assertEqual(server.stderr().count("serving process 1 started"), 4)

    def test_stop_paths_end_every_process(self):
        def interrupt_supervisor(server):
            server.process.send_signal(signal.SIGINT)
            return server.wait(60), "shutting down (interrupted)"

        def interrupt_serving_process(server):
            os.kill(server.serving_pids()[0], signal.SIGINT)
            return server.wait(60), "stopping the serving processes (one of them stopped)"

        def max_requests(server):
            for _ in range(3):  # the fourth answer since the start
                read_all(send(server.port, "pid=1"))
            return server.wait(60), "--max-requests reached"

        def kill_supervisor(server):
            # Its serving processes see it gone, stop and close the socket.
            server.process.kill()
            server.process.wait()
            wait_until(lambda: not server.serving_pids(), "the serving processes to end")
            return 0, "shutting down (the supervisor is gone)"

        for stop, extra in ((interrupt_supervisor, []), (interrupt_serving_process, []),
                            (max_requests, ["--max-requests", "4"]), (kill_supervisor, [])):
            with self.subTest(stop.__name__):
                server = self.start("--processes", "2", *extra)
                self.assertIsNotNone(self.get_pid(server))
                wait_until(lambda: len(server.serving_pids()) == 2, "two serving processes")
                code, said = stop(server)
                self.assertEqual(code, 0, server.stderr())
                self.assertTrue(server.wait_for_output(said, 30), server.stderr())
                wait_until(lambda: server.stderr().count("tobrin-server: stopped") == 2 + (stop != kill_supervisor),
                           "every process to say it stopped: " + server.stderr())
                self.assertNotIn("ended unexpectedly", server.stderr())
                self.assertEqual(server.stderr().count("started (pid"), 2, server.stderr())
                self.assertEqual(server.serving_pids(), [])
                self.assertTrue(port_closed(server.port), "the port is still open")

    def test_a_process_that_cannot_start_stops_the_server(self):
        missing = windows_path(os.path.join(self.top, "no-such-folder", "access.log"))
        server = self.start("--processes", "2", "--access-log", missing)
        self.assertEqual(server.wait(60), 1, server.stderr())
        err = server.stderr()
        self.assertIn("cannot open the access log", err)
        self.assertIn("could not start (exit code 1)", err)
        self.assertNotIn("ended unexpectedly", err)
        self.assertEqual(err.count("started (pid"), 2, err)


if __name__ == "__main__":
    unittest.main()
