"""Start the real tobrin-server.exe under Wine for end-to-end tests.

Usage::

    import sys, os
    sys.path.insert(0, os.path.join(os.environ["TOBRIN_ROOT"], "tests", "harness"))
    from tobrin_server import TobrinServer, windows_path

    with TobrinServer(root="/tmp/site",
                      args=["--map", ".pl=" + windows_path(dist_file("Tobrin.dll"))]) as server:
        body = urllib.request.urlopen(server.url + "/hello.pl").read()
        assert "GET /hello.pl" in server.access_log()

API:

``TobrinServer(root=None, args=(), access_log=None, env=None, start_timeout=300, supervised=None)``
    ``root``: a Linux folder served as the document root (``--root``); the
    server's default is its current directory. ``args``: further server
    options, e.g. ``["--map", ".echo=Z:\\\\path\\\\Echo.dll", "--timeout", "2"]``;
    ``--bind 127.0.0.1 --port 0`` are added unless ``args`` names them, so
    parallel tests never share a port. ``access_log``: a Linux file for
    ``--access-log``; without it the log is the server's standard output.
    ``env``: extra environment variables for the Wine process.
    ``supervised``: the server runs as a supervisor with serving processes
    (as ``./tobrin serve`` does); by default only when ``args`` name
    ``--processes``, else ``--no-supervisor`` is added and the process
    started is the one that serves (``process.pid`` is the serving process).

``start()``
    Starts the server and waits until it prints its
    ``tobrin-server: listening on HOST:PORT`` line; raises ``ServerError``
    (with the server's standard error) when it exits first. ``start_timeout``
    is only a last guard against a server that hangs before it listens (a
    busy machine, or many servers on one wineserver, may take minutes).
    Returns the object; ``with TobrinServer(...) as s`` calls it for you.

``url``, ``host``, ``port``
    The base URL (``http://127.0.0.1:PORT``, no trailing slash) and its parts.

``stderr()``, ``stdout()``
    Everything the server printed so far on each stream (text).

``access_log()``
    The access log so far: the ``access_log`` file, else ``stdout()``.

``wait_for_output(text, timeout=60, stream="stderr")``
    Waits until ``text`` appears on a stream (or the server has ended, or
    ``timeout`` has passed); returns whether it did.

``serving_pids()``
    The Linux process ids of the serving processes of a supervised server
    (of this server alone, found by a mark in their environment), sorted.

``stop(timeout=120)``
    Interrupts the server (Ctrl-C: it stops accepting, finishes the requests
    in flight and unloads its extensions) and waits; kills it after
    ``timeout``. Returns the exit code. Called by ``with`` on the way out.

``wait(timeout=120)``
    Waits for the server to exit by itself (``--max-requests``); returns the
    exit code, or None when it is still running.

Helpers: ``dist_dir()`` (the build's dist folder, from ``TOBRIN_DIST``),
``dist_file(*parts)``, ``windows_path(path)`` ("Z:\\\\..." form of a Linux path).
"""

import os
import re
import signal
import subprocess
import threading
import time
import uuid

_HERE = os.path.dirname(os.path.abspath(__file__))
_REPO = os.environ.get("TOBRIN_ROOT") or os.path.dirname(os.path.dirname(_HERE))
_LISTENING = re.compile(r"tobrin-server: listening on (\S+):(\d+)")


class ServerError(RuntimeError):
    pass


def _ensure_wineserver():
    """Starts the prefix's persistent wineserver unless it runs already.

    A wineserver that Wine starts on its own for the server would inherit
    the server's output pipes and keep them open after the server exits."""
    subprocess.run(["bash", "-c", '. "$1/tools/wine-env.sh" && wineserver -p', "_", _REPO],
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=300, check=False)


def dist_dir():
    return os.environ.get("TOBRIN_DIST") or os.path.join(_REPO, "build", "dist")


def dist_file(*parts):
    return os.path.join(dist_dir(), *parts)


def windows_path(path):
    """The Wine drive path (Z:\\...) of a Linux path."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class _Collector(threading.Thread):
    """Reads a pipe to its end, keeping what it read; `changed` is notified
    at each piece and at the end."""

    def __init__(self, pipe):
        super().__init__(daemon=True)
        self._pipe = pipe
        self._chunks = []
        self._lock = threading.Lock()
        self.changed = threading.Condition(self._lock)
        self.ended = False

    def run(self):
        for chunk in iter(lambda: self._pipe.read1(65536), b""):
            with self._lock:
                self._chunks.append(chunk)
                self.changed.notify_all()
        with self._lock:
            self.ended = True
            self.changed.notify_all()

    def text(self):
        with self._lock:
            return self.text_held()

    def text_held(self):
        """The text, with `changed` held by the caller."""
        return b"".join(self._chunks).decode("utf-8", "replace")

    def wait_for(self, found, timeout, process):
        """Waits until found(text) answers something true, the pipe ends or
        `timeout` seconds pass; answers found's last answer. A process that
        has ended while another holds its pipe open is seen within a second."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                answer = found(self.text_held())
                left = deadline - time.monotonic()
                if answer or self.ended or left <= 0:
                    return answer
                if process.poll() is not None:
                    # What it wrote last may still be in the pipe.
                    self.changed.wait(min(left, 1))
                    return found(self.text_held())
                self.changed.wait(min(left, 1))


class TobrinServer:
    def __init__(self, root=None, args=(), access_log=None, env=None, start_timeout=300, supervised=None):
        self.root = root
        self.args = list(args)
        self.supervised = "--processes" in self.args if supervised is None else supervised
        self.mark = uuid.uuid4().hex
        self.access_log_path = access_log
        self.env = env or {}
        self.start_timeout = start_timeout
        self.process = None
        self.host = None
        self.port = None

    @property
    def url(self):
        return "http://%s:%d" % (self.host, self.port)

    def command(self):
        cmd = [os.path.join(_REPO, "tools", "wine-run"), dist_file("tobrin-server.exe")]
        if self.root is not None:
            cmd += ["--root", windows_path(self.root)]
        if "--bind" not in self.args:
            cmd += ["--bind", "127.0.0.1"]
        if "--port" not in self.args:
            cmd += ["--port", "0"]
        if self.access_log_path:
            cmd += ["--access-log", windows_path(self.access_log_path)]
        if not self.supervised and "--no-supervisor" not in self.args:
            cmd += ["--no-supervisor"]
        return cmd + self.args

    def start(self):
        _ensure_wineserver()
        env = dict(os.environ)
        env.update(self.env)
        if self.supervised:
            env["TOBRIN_HARNESS_MARK"] = self.mark
        self.process = subprocess.Popen(self.command(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env)
        self._out = _Collector(self.process.stdout)
        self._err = _Collector(self.process.stderr)
        self._out.start()
        self._err.start()
        match = self._err.wait_for(_LISTENING.search, self.start_timeout, self.process)
        if match:
            self.host = match.group(1).strip("[]")
            self.port = int(match.group(2))
            return self
        ended = self.process.poll() is not None
        self.stop(5)
        raise ServerError("tobrin-server %s; stderr:\n" % (
            "ended before it listened" if ended else "did not listen within %d s" % self.start_timeout) + self.stderr())

    def stdout(self):
        return self._out.text()

    def serving_pids(self):
        mark = ("TOBRIN_HARNESS_MARK=" + self.mark).encode()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    if mark not in f.read().split(b"\0"):
                        continue
                with open("/proc/%s/cmdline" % entry, "rb") as f:
                    if b"--serving-process" in f.read():
                        found.append(int(entry))
            except OSError:
                pass
        return sorted(found)

    def stderr(self):
        return self._err.text()

    def access_log(self):
        if self.access_log_path:
            try:
                with open(self.access_log_path, encoding="utf-8", errors="replace") as f:
                    return f.read()
            except FileNotFoundError:
                return ""
        return self.stdout()

    def wait_for_output(self, text, timeout=60, stream="stderr"):
        collector = self._err if stream == "stderr" else self._out
        return collector.wait_for(lambda output: text in output, timeout, self.process)

    def wait(self, timeout=120):
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        self._out.join(5)
        self._err.join(5)
        return code

    def stop(self, timeout=120):
        if self.process is None:
            return None
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            code = self.wait(timeout)
            if code is None:
                self.process.kill()
                self.process.wait()
        for collector, pipe in ((self._out, self.process.stdout), (self._err, self.process.stderr)):
            collector.join(5)
            # A pipe that another process still holds open is left to its
            # reader: closing it under the reader would block.
            if not collector.is_alive():
                pipe.close()
        return self.process.returncode

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False
