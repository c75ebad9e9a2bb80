"""The farm of deploy/: three real tobrin-server instances with the real
Tobrin.dll behind Debian's nginx, configured by deploy/farm.sh, all on
loopback. Requests are spread over the instances, and one instance stopped
with Ctrl-C in the middle of a run of requests costs no request."""

import concurrent.futures
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

ROOT = os.environ.get("TOBRIN_ROOT") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
from tobrin_server import TobrinServer  # noqa: E402

FARM = os.path.join(ROOT, "deploy", "farm.sh")
INSTANCES = 3
CLIENTS = 4

# Answers which instance ran it (the port the instance listens on) and what it
# was asked, so that every answer can be checked against its request.
WHO_SCRIPT = r"""print "Content-Type: text/plain\n\n";
print "port=$ENV{SERVER_PORT} query=$ENV{QUERY_STRING}";
"""
ECHO_SCRIPT = r"""binmode STDIN;
read(STDIN, my $body, $ENV{CONTENT_LENGTH});
print "Content-Type: text/plain\n\n";
print "port=$ENV{SERVER_PORT} length=", length($body), " forwarded=$ENV{HTTP_X_FORWARDED_FOR}";
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_port_run(count):
    """A port followed by count - 1 more, all free just now."""
    for _ in range(50):
        base = free_port()
        if base + count > 65535:
            continue
        try:
            for port in range(base, base + count):
                with socket.socket() as s:
                    s.bind(("127.0.0.1", port))
            return base
        except OSError:
            continue
    raise AssertionError("no run of %d free ports" % count)


def stop_runner(runner):
    """Stops deploy/farm.sh run as a service manager would (SIGTERM)."""
    if runner.poll() is None:
        runner.terminate()
    try:
        return runner.wait(60)
    except subprocess.TimeoutExpired:
        runner.kill()
        return runner.wait()


def read_file(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def marked_processes(mark):
    """The farm's processes (its runner, servers and nginx) with `mark`
    (NAME=VALUE) in their environment; Wine's own services that a server may
    have started are not the farm's."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if mark.encode() in f.read().split(b"\0"):
                        with open("/proc/%s/cmdline" % entry, "rb") as c:
                            command = c.read().replace(b"\0", b" ").decode(errors="replace")
                        if any(name in command for name in ("tobrin-server", "farm.sh", "wine-run", "nginx")):
                            found.append((int(entry), command))
            except OSError:
                pass
    return found


def wait_listening(port, process, timeout=60):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and process.poll() is None:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


class FarmTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="tobrin-farm-")
        cls.site = os.path.join(cls.folder, "site")
        cls.run_dir = os.path.join(cls.folder, "run")
        os.mkdir(cls.site)
        os.mkdir(cls.run_dir)
        for name, text in (("who.pl", WHO_SCRIPT), ("echo.pl", ECHO_SCRIPT)):
            with open(os.path.join(cls.site, name), "w") as f:
                f.write(text)
        cls.servers = []
        cls.nginx = None
        try:
            for _ in range(INSTANCES):
                cls.servers.append(TobrinServer(root=cls.site).start())
            cls.start_nginx()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start_nginx(cls):
        upstreams = ["127.0.0.1:%d" % s.port for s in cls.servers]
        for _ in range(3):  # another program may take the free port first
            cls.port = free_port()
            conf = os.path.join(cls.run_dir, "nginx.conf")
            with open(conf, "w") as f:
                subprocess.run([FARM, "config", "127.0.0.1:%d" % cls.port, cls.run_dir] + upstreams,
                               stdout=f, check=True, timeout=30)
            cls.nginx = subprocess.Popen(["nginx", "-e", os.path.join(cls.run_dir, "nginx-error.log"),
                                          "-p", cls.run_dir, "-c", conf],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
            if wait_listening(cls.port, cls.nginx):
                return
            cls.stop_nginx()
        raise AssertionError("nginx did not start: %s" % cls.nginx_log())

    @classmethod
    def stop_nginx(cls):
        if cls.nginx and cls.nginx.poll() is None:
            cls.nginx.terminate()
            try:
                cls.nginx.wait(30)
            except subprocess.TimeoutExpired:
                cls.nginx.kill()
                cls.nginx.wait()
        cls.nginx = None

    @classmethod
    def nginx_log(cls):
        try:
            with open(os.path.join(cls.run_dir, "nginx-error.log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return "(no error log)"

    @classmethod
    def tearDownClass(cls):
        cls.stop_nginx()
        for server in cls.servers:
            server.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def get(self, query, port=None):
        """One GET through nginx (the class's, or the one on `port`): (the port
        of the instance that answered, None) or (None, what went wrong)."""
        try:
            with urllib.request.urlopen("http://127.0.0.1:%d/who.pl?%s" % (port or self.port, query), timeout=60) as r:
                body = r.read().decode()
                status = r.status
        except Exception as e:  # every failure counts, whatever its kind
            return None, "%s: %r" % (query, e)
        fields = dict(part.split("=", 1) for part in body.split())
        if status != 200 or fields.get("query") != query:
            return None, "%s: %d %r" % (query, status, body)
        return int(fields["port"]), None

    def run_requests(self, names):
        with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
            return list(pool.map(self.get, names))

    def test_1_requests_are_spread_and_bodies_pass(self):
        results = self.run_requests(["spread%d" % n for n in range(60)])
        self.assertEqual([e for _, e in results if e], [])
        counts = {s.port: 0 for s in self.servers}
        for port, _ in results:
            counts[port] += 1
        # Round robin: each instance answers its share, give or take a few.
        self.assertTrue(all(c >= 10 for c in counts.values()), "not spread: %r" % counts)

        body = os.urandom(200000)
        request = urllib.request.Request("http://127.0.0.1:%d/echo.pl" % self.port, data=body,
                                         headers={"Content-Type": "application/octet-stream"})
        with urllib.request.urlopen(request, timeout=60) as r:
            answer = dict(part.split("=", 1) for part in r.read().decode().split())
        self.assertEqual(answer["length"], str(len(body)), answer)
        self.assertEqual(answer["forwarded"], "127.0.0.1", answer)

    def test_2_an_instance_stopped_mid_run_fails_no_request(self):
        stopping = self.servers[0]
        done = []
        lock = threading.Lock()
        finished = threading.Event()

        def client(number):
            n = 0
            while not finished.is_set():
                after_stop = stopping.process.poll() is not None
                port, error = self.get("c%dr%d" % (number, n))
                with lock:
                    done.append((after_stop, port, error))
                n += 1

        with concurrent.futures.ThreadPoolExecutor(CLIENTS) as pool:
            clients = [pool.submit(client, c) for c in range(CLIENTS)]
            try:
                self.wait_for(lambda: len(done) >= 60, "requests before the stop", done)
                # Ctrl-C, as an administrator stops it: the instance stops
                # accepting, finishes the requests it runs and exits.
                stopping.process.send_signal(signal.SIGINT)
                self.assertEqual(stopping.process.wait(60), 0, stopping.stderr())
                count = len(done)
                self.wait_for(lambda: len(done) >= count + 60, "requests after the stop", done)
            finally:
                finished.set()
                for c in clients:
                    c.result(120)

        self.assertIn("shutting down (interrupted)", stopping.stderr())
        self.assertEqual([e for _, _, e in done if e], [], "failed requests")
        before = {p for after, p, _ in done if not after}
        self.assertIn(stopping.port, before, "the stopping instance served nothing in the run")
        # Sent once it had exited: the other instances share them.
        after = [p for a, p, _ in done if a]
        self.assertEqual(set(after), {s.port for s in self.servers[1:]}, after)

    def start_runner(self, instances, env=None):
        """deploy/farm.sh run with its own run folder: (runner, base port,
        run folder) once nginx and every instance answer."""
        for _ in range(3):  # another program may take one of the ports first
            base = free_port_run(instances + 1)
            run_dir = tempfile.mkdtemp(prefix="run-", dir=self.folder)
            with open(os.path.join(run_dir, "runner.log"), "w") as log:
                runner = subprocess.Popen([FARM, "run", "--instances", str(instances), "--port", str(base),
                                           "--root", self.site, "--run", run_dir], stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=log, env=dict(os.environ, **(env or {})))
            try:
                if all(wait_listening(p, runner) for p in range(base, base + instances + 1)):
                    return runner, base, run_dir
            except BaseException:
                stop_runner(runner)
                raise
            stop_runner(runner)
        self.fail("the farm did not start: %s" % read_file(os.path.join(run_dir, "runner.log")))

    def test_3_the_farm_runner(self):
        # deploy/farm.sh run, as the README shows it: its instances and nginx
        # answer, and a stop of the runner stops every one of them.
        runner, base, _ = self.start_runner(2)
        ports = {base + 1, base + 2}
        try:
            answered = set()
            for n in range(6):
                with urllib.request.urlopen("http://127.0.0.1:%d/who.pl?r%d" % (base, n), timeout=60) as r:
                    answered.add(int(dict(part.split("=", 1) for part in r.read().decode().split())["port"]))
            self.assertEqual(answered, ports)
        finally:
            self.assertEqual(stop_runner(runner), 0)
        for port in [base] + sorted(ports):
            with self.assertRaises(ConnectionRefusedError, msg="port %d still open after the farm stopped" % port):
                socket.create_connection(("127.0.0.1", port), timeout=5).close()

    def test_4_an_instance_stopped_under_the_runner(self):
        # One instance stopped as README says (Ctrl-C to its pid): the runner
        # says so and the others keep serving; stopping the runner then
        # leaves no process of the farm (marked in their environment).
        mark = "TOBRIN_FARM_TEST_MARK=%d" % os.getpid()
        runner, base, run_dir = self.start_runner(3, env={"TOBRIN_FARM_TEST_MARK": str(os.getpid())})
        log = os.path.join(run_dir, "runner.log")
        nginx_pid = None
        try:
            stopped = base + 1
            [instance] = [pid for pid, command in marked_processes(mark)
                          if "tobrin-server.exe" in command and "--port %d " % stopped in command
                          and "--serving-process" not in command]
            os.kill(instance, signal.SIGINT)
            said = "farm: instance 127.0.0.1:%d (pid" % stopped
            self.wait_for(lambda: "the other instances keep serving" in read_file(log), "the runner's word", [])
            self.assertIn(said, read_file(log))
            self.assertIn("ended with status 0", read_file(log))
            self.assertIsNone(runner.poll(), read_file(log))
            with self.assertRaises(ConnectionRefusedError, msg="the stopped instance still listens"):
                socket.create_connection(("127.0.0.1", stopped), timeout=5).close()
            answered = set()
            for n in range(8):
                port, error = self.get("after%d" % n, base)
                self.assertIsNone(error)
                answered.add(port)
            self.assertEqual(answered, {base + 2, base + 3})
            with open(os.path.join(run_dir, "nginx.pid")) as f:
                nginx_pid = int(f.read())
        finally:
            self.assertEqual(stop_runner(runner), 0, read_file(log))
        self.assertEqual(marked_processes(mark), [], "processes of the farm left running")
        if nginx_pid:
            self.assertFalse(os.path.exists("/proc/%d" % nginx_pid), "nginx left running")
        for port in range(base, base + 4):
            with self.assertRaises(ConnectionRefusedError, msg="port %d still open after the farm stopped" % port):
                socket.create_connection(("127.0.0.1", port), timeout=5).close()

    def wait_for(self, condition, what, done, timeout=120):
        deadline = time.monotonic() + timeout
        while not condition():
            if time.monotonic() > deadline:
                self.fail("%s: only %d requests in %d s" % (what, len(done), timeout))
            time.sleep(0.05)


if __name__ == "__main__":
    unittest.main()
