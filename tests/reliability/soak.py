#!/usr/bin/env python3
"""Soak and fault suite: the real server with the real Tobrin.dll under load.

    tests/reliability/soak.py [--requests 10000] [--concurrency 64] [--fuzz 3000] [--seed 1]

1. The mix: REQUESTS requests, CONCURRENCY at a time, over small scripts
   (hello, CGI.pm GET and POST, a 200,000-byte page, a POST echo of random
   bytes checked by its digest, die, warn, exit in eval, a pipe to a
   command). Every request carries an id of its own that the script echoes,
   so a wrong, mixed or truncated answer is seen as such. Afterwards every
   dying and warning request must have exactly one whole entry in the error
   log. The server's memory (VmRSS) is read after a warm-up (in which every
   worker also overflows its stack once, as a thread keeps the stack pages
   it touched, and twice runs a script bigger than the memory a worker keeps
   for its next interpreter, which then is all written), at 1,000 requests
   and at the end, with nothing in flight; it may grow by less than 2 MB
   after warm-up.
2. Faults under that load: clients that vanish or stall in every phase of a
   request, and scripts that loop, take memory, overflow their stack, kill
   their own process, close their standard streams, call CORE::dump or
   read through a made-up pointer (an access violation), each
   answered or dropped while the mix goes on undisturbed, in the same server
   process throughout (its id, as scripts see it, is the same at the end).
3. A seeded mutation fuzz of request heads: the server answers or closes
   every case, keeps serving, and no response carries the text of a file
   outside the document root (a text file and a script placed beside it).
4. What the server cannot contain: a server with its supervisor under the
   mix, whose serving process is killed by its pid in the middle. The
   supervisor restarts it once (and logs why); every request sent after the
   restart is answered right.

Prints one table of figures and exits 1 when anything failed.
"""

import argparse
import collections
import signal
import concurrent.futures
import hashlib
import os
import random
import re
import socket
import statistics
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.environ.get("TOBRIN_ROOT") or os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from served_site import ServedSite, marker  # noqa: E402

RSS_GROWTH_LIMIT_KB = 2048
SERVER_TIMEOUT = 2
# A fixed worker count, so that the warm-up can have every worker reach its
# deepest stack once: a thread keeps the stack pages it has touched, so each
# worker's first stack overflow adds them to the server's memory for good.
WORKERS = 32
# Tight enough that the scripts of the fault cases reach them quickly, loose
# enough that no request of the mix does on a loaded machine.
SCRIPT_LIMITS = {"ScriptTimeLimit": 10, "ScriptMemoryLimit": 64}
PAGE_LINES = 2000


# --- the mix ----------------------------------------------------------------

def page_bytes(rid):
    return b"".join(b"%s %06d %s\n" % (rid.encode(), n, b"x" * (100 - 9 - len(rid))) for n in range(1, PAGE_LINES + 1))


class Mix:
    """Requests of every kind, each checked against what its script must
    answer. A check answers None when the response is right, else what was
    wrong."""

    # kind -> weight in the mix
    WEIGHTS = {"hello": 4, "form_get": 2, "form_post": 2, "page": 1, "echo": 2,
               "die": 1, "warn": 1, "exit": 1, "pipe": 1}

    def __init__(self, site, rng):
        self.site = site
        self.rng = rng
        self.kinds = [k for k, w in self.WEIGHTS.items() for _ in range(w)]
        self.logged = {}          # id -> "die" | "warn": must have one log entry

    def make(self):
        """(kind, id, thunk) of the next request; thunk() answers None or a problem."""
        kind = self.rng.choice(self.kinds)
        rid = marker()
        if kind in ("die", "warn"):
            self.logged[rid] = kind
        body = self.rng.randbytes(self.rng.randrange(1, 300_000)) if kind == "echo" else None
        return kind, rid, lambda: getattr(self, "check_" + kind)(rid, body)

    @staticmethod
    def expect(response, status, body=None, text=None):
        if response.status != status:
            return "status %s, expected %d: %r" % (response.status, status, response.raw[:300])
        if body is not None and response.body != body:
            return "body of %d bytes differs (expected %d): %r" % (len(response.body), len(body), response.body[:200])
        if text is not None and response.text() != text:
            return "body %r, expected %r" % (response.text()[:300], text)
        return None

    def check_hello(self, rid, _):
        return self.expect(self.site.get("/soak/hello.pl?id=" + rid), 200, text="hello %s\n" % rid)

    def check_form_get(self, rid, _):
        return self.expect(self.site.get("/soak/form.pl?id=%s&word=caf%%C3%%A9+%s" % (rid, rid)), 200,
                           text="form GET\nid=%s\nword=caf\u00c3\u00a9 %s\n" % (rid, rid))

    def check_form_post(self, rid, _):
        body = ("id=%s&amount=%d&note=a%%26b" % (rid, len(rid))).encode()
        return self.expect(self.site.post("/soak/form.pl", body, "application/x-www-form-urlencoded"), 200,
                           text="form POST\namount=%d\nid=%s\nnote=a&b\n" % (len(rid), rid))

    def check_page(self, rid, _):
        return self.expect(self.site.get("/soak/page.pl?id=" + rid), 200, body=page_bytes(rid))

    def check_echo(self, rid, body):
        return self.expect(self.site.post("/soak/echo.pl?id=" + rid, body), 200,
                           text="%s %d %s\n" % (rid, len(body), hashlib.md5(body).hexdigest()))

    def check_die(self, rid, _):
        return self.expect(self.site.get("/soak/die.pl?id=" + rid), 500)

    def check_warn(self, rid, _):
        return self.expect(self.site.get("/soak/warn.pl?id=" + rid), 200, text="warned %s\n" % rid)

    def check_exit(self, rid, _):
        return self.expect(self.site.get("/soak/exit.pl?id=" + rid), 200, text="exit %s\n" % rid)

    def check_pipe(self, rid, _):
        return self.expect(self.site.get("/soak/pipe.pl?id=" + rid), 200, text="pipe-%s\n" % rid)


def log_problems(site, logged):
    """Each dying or warning request has one whole entry; no entry holds two."""
    counts = collections.Counter()
    problems = []
    for entry in site.error_log().split("\r\n*** ")[1:]:
        found = re.findall(r"soak-(die|warn) (m[0-9a-f]{16})\r\n", entry)
        if len(found) > 1:
            problems.append("one log entry holds %d requests' messages: %r" % (len(found), entry[:300]))
        for kind, rid in found:
            counts[rid] += 1
            if logged.get(rid) != kind:
                problems.append("log entry for %s says %s" % (rid, kind))
    for rid, kind in logged.items():
        if counts[rid] != 1:
            problems.append("%s request %s has %d log entries" % (kind, rid, counts[rid]))
    return problems


def rss_kb(site):
    with open("/proc/%d/status" % site.server.process.pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for the server")


# --- faults under load ------------------------------------------------------

def raw_exchange(site, data, read_limit=1 << 22, timeout=60, send_gap=None, cut=None):
    """Sends `data` (all at once, or one piece every `send_gap` seconds when
    it is a list), then reads until the server closes; answers the bytes.
    When the server closes before everything was sent, True is put in the
    list `cut`."""
    with socket.create_connection(("127.0.0.1", site.server.port), timeout=timeout) as conn:
        pieces = data if isinstance(data, list) else [data]
        try:
            for n, piece in enumerate(pieces):
                if n and send_gap:
                    time.sleep(send_gap)
                conn.sendall(piece)
        except (BrokenPipeError, ConnectionResetError):
            if cut is not None:     # the server answered and closed before the rest
                cut.append(True)
        chunks, size = [], 0
        while size < read_limit:
            try:
                chunk = conn.recv(65536)
            except (ConnectionResetError, socket.timeout):
                break
            if not chunk:
                break
            chunks.append(chunk)
            size += len(chunk)
        return b"".join(chunks)


def head(site, method, target, extra=""):
    return ("%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s\r\n" % (method, target, site.server.port, extra)).encode()


def vanish_after(site, data, read_bytes):
    """Sends `data`, reads `read_bytes` of the answer (0: none), then resets
    the connection."""
    conn = socket.create_connection(("127.0.0.1", site.server.port), timeout=60)
    try:
        conn.sendall(data)
        got = 0
        while got < read_bytes:
            chunk = conn.recv(min(4096, read_bytes - got))
            if not chunk:
                break
            got += len(chunk)
    finally:
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        conn.close()
    return None


def fault_cases(site):
    """(name, thunk): each thunk answers None when the server handled the
    fault as it must, else what went wrong."""

    def status_of(raw):
        match = re.match(rb"HTTP/1\.[01] (\d{3}) ", raw)
        return int(match.group(1)) if match else None

    def expect_status(raw, statuses):
        status = status_of(raw)
        return None if status in statuses else "answered %r" % raw[:200]

    def vanish_mid_page():
        return vanish_after(site, head(site, "GET", "/soak/page.pl?id=" + marker(), "Connection: close\r\n"), 1024)

    def vanish_mid_head():
        return vanish_after(site, b"GET /soak/hello.pl HTTP/1.1\r\nHost: x\r\nX-Long: " + b"a" * 500, 0)

    def vanish_mid_body():
        return vanish_after(site, head(site, "POST", "/soak/echo.pl?id=" + marker(), "Content-Length: 100000\r\n")
                            + b"b" * 5000, 0)

    def vanish_before_answer():
        return vanish_after(site, head(site, "GET", "/soak/form.pl?id=" + marker(), "Connection: close\r\n"), 0)

    def trickled_head():
        # One piece of the head a second: the head must be whole within the
        # server's time-out (SERVER_TIMEOUT), so the server answers 408 and closes
        # long before the last piece, 21 s on (a reset may swallow the 408).
        pieces = ([b"GET /soak/hello.pl HTTP/1.1\r\nHost: 127.0.0.1\r\n"] + [b"X-Slow-%d: 1\r\n" % n for n in range(20)]
                  + [b"\r\n"])
        cut = []
        raw = raw_exchange(site, pieces, send_gap=1.0, cut=cut)
        if raw and status_of(raw) != 408:
            return "answered %r" % raw[:200]
        return None if raw or cut else "the server took the whole trickled head"

    def half_close_mid_body():
        with socket.create_connection(("127.0.0.1", site.server.port), timeout=60) as conn:
            conn.sendall(head(site, "POST", "/soak/echo.pl?id=" + marker(), "Content-Length: 1000\r\n") + b"c" * 10)
            conn.shutdown(socket.SHUT_WR)
            raw = b"".join(iter(lambda: conn.recv(65536), b""))
        return None if not raw or status_of(raw) in (400, 500) else "answered %r" % raw[:200]

    def garbage():
        return expect_status(raw_exchange(site, os.urandom(3000) + b"\r\n\r\n"), {400, 414, 431, 501, 505})

    def stalled_reader():
        # Reads 1 KB of a 5 MB page, then reads nothing for longer than the
        # server's write time-out: the script's writes must end, not spin.
        conn = socket.create_connection(("127.0.0.1", site.server.port), timeout=60)
        try:
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            conn.sendall(head(site, "GET", "/soak/page.pl?id=%s&lines=50000" % marker(), "Connection: close\r\n"))
            first = conn.recv(1024)
            time.sleep(3 * SERVER_TIMEOUT)
        finally:
            conn.close()
        return None if first.startswith(b"HTTP/1.1 200 ") else "answered %r" % first[:200]

    def big_chunked_body_to_a_file():
        # 28 MiB in chunks to a URL that takes no body: answered at once,
        # nothing of it held (such bodies were once decoded whole, and 48
        # at once ended the process).
        mib = 1 << 20
        piece = b"%x\r\n%s\r\n" % (mib, b"q" * mib)
        cut = []
        raw = raw_exchange(site, [head(site, "POST", "/examples/index.html", "Transfer-Encoding: chunked\r\n")]
                           + [piece] * 28 + [b"0\r\n\r\n"], cut=cut)
        return expect_status(raw, {405})

    def chunked_body_to_a_script():
        # Decoded as it comes, past 64 KB into a temporary file, and given
        # to the script with its length.
        body = os.urandom(300_000)
        rid = marker()
        chunks = b"".join(b"%x;n=1\r\n%s\r\n" % (len(body[i:i + 70_000]), body[i:i + 70_000])
                          for i in range(0, len(body), 70_000))
        raw = raw_exchange(site, head(site, "POST", "/soak/echo.pl?id=" + rid,
                                      "Transfer-Encoding: chunked\r\nConnection: close\r\n") + chunks + b"0\r\n\r\n")
        want = ("%s %d %s\r\n" % (rid, len(body), hashlib.md5(body).hexdigest())).encode()
        return None if raw.startswith(b"HTTP/1.1 200 ") and raw.endswith(want) else "answered %r" % raw[:300]

    def chunk_past_the_limit():
        # The size line alone is answered: 413 before any data.
        return expect_status(raw_exchange(site, head(site, "POST", "/soak/echo.pl", "Transfer-Encoding: chunked\r\n")
                                          + b"7fffffff\r\n"), {413})

    def smuggled_behind_a_tab():
        # "chunked<TAB>" is chunked: the bytes after the body are the next
        # request, never the body's.
        rid = marker()
        raw = raw_exchange(site, head(site, "POST", "/soak/echo.pl?id=" + rid, "Transfer-Encoding: chunked\t\r\n")
                           + b"5\r\nhello\r\n0\r\n\r\n"
                           + head(site, "GET", "/soak/hello.pl?id=" + rid, "Connection: close\r\n"))
        want = [b"%s 5 %s\r\n" % (rid.encode(), hashlib.md5(b"hello").hexdigest().encode()),
                b"hello %s\r\n" % rid.encode()]
        found = [w in raw for w in want]
        return None if raw.count(b"HTTP/1.1 200 ") == 2 and all(found) else "answered %r" % raw[:600]

    def trickled_long_body():
        # A byte every half second of a declared 30 MB: cut soon after the
        # time-out, not when 30 MB at the minimum rate would be due.
        pieces = [head(site, "POST", "/soak/echo.pl?id=" + marker(), "Content-Length: 31457280\r\n")] + [b"t"] * 40
        start = time.monotonic()
        cut = []
        raw = raw_exchange(site, pieces, send_gap=0.5, cut=cut)
        took = time.monotonic() - start
        if raw and status_of(raw) != 408:
            return "answered %r" % raw[:200]
        return None if (raw or cut) and took < 15 else "took the trickle for %.1f s" % took

    def script_harm(way, status, text=None):
        def thunk():
            rid = marker()
            response = site.get("/soak/harm.pl?id=%s&way=%s" % (rid, way), timeout=120)
            if response.status != status:
                return "status %s, expected %d: %r" % (response.status, status, response.raw[:300])
            if text is not None and response.text() != text % rid:
                return "body %r, expected %r" % (response.text()[:300], text % rid)
            return None
        return thunk

    return [("client resets after 1 KB of a 200 KB page", vanish_mid_page),
            ("client resets in the middle of its head", vanish_mid_head),
            ("client resets in the middle of its body", vanish_mid_body),
            ("client resets before the answer", vanish_before_answer),
            ("client trickles its head", trickled_head),
            ("client half-closes in the middle of its body", half_close_mid_body),
            ("client sends random bytes", garbage),
            ("client stops reading a 5 MB page", stalled_reader),
            ("client sends 28 MiB in chunks to a static file", big_chunked_body_to_a_file),
            ("client sends a 300 KB chunked body to a script", chunked_body_to_a_script),
            ("client announces a chunk past the body limit", chunk_past_the_limit),
            ("client hides a request behind chunked<TAB>", smuggled_behind_a_tab),
            ("client trickles a body that says 30 MB", trickled_long_body),
            ("script loops past its time limit", script_harm("loop", 500)),
            ("script grows past its memory limit", script_harm("grow", 500)),
            ("script overflows its stack", script_harm("deep", 500)),
            ("script sends SIGKILL to its own process", script_harm("kill", 500)),
            ("script closes its standard input and error", script_harm("close", 200, "survived close %s\n")),
            ("script calls CORE::dump", script_harm("dump", 500)),
            ("script reads through a made-up pointer", script_harm("fault", 500)),
            ("script waits in select for 1e9 seconds", script_harm("select", 500)),
            ("script waits in accept", script_harm("accept", 500)),
            ("script's command starts a program, the script loops", script_harm("spawn", 500))]


def server_pid(site):
    """The server's process id as its scripts see it ($$)."""
    text = site.get("/soak/harm.pl?id=pid&way=pid", timeout=60).text()
    match = re.match(r"pid (\d+)\n$", text)
    return int(match.group(1)) if match else text


def supervised_kill(options, seed):
    """Phase 4: (problems, requests before the kill, requests sent after the restart)."""
    problems = []
    before = max(options.concurrency, min(300, options.requests // 5))
    with ServedSite(server_args=["--timeout", str(SERVER_TIMEOUT), "--threads", str(WORKERS), "--processes", "1"],
                    settings=SCRIPT_LIMITS, folders={"soak": os.path.join(HERE, "scripts")}) as site:
        mix = Mix(site, random.Random(seed))
        restarted = threading.Event()
        results = []  # (sent after the restart was logged, kind, id, problem)
        lock = threading.Lock()

        def one(job):
            kind, rid, thunk = job
            after = restarted.is_set()
            try:
                problem = thunk()
            except (OSError, AssertionError) as error:
                problem = "no whole response: %s" % error
            with lock:
                results.append((after, kind, rid, problem))

        def kill_in_the_middle():
            deadline = time.monotonic() + 300
            while len(results) < before and time.monotonic() < deadline:
                time.sleep(0.05)
            for pid in site.server.serving_pids():
                os.kill(pid, signal.SIGKILL)
            if site.server.wait_for_output("ended unexpectedly", 60):
                restarted.set()

        killer = threading.Thread(target=kill_in_the_middle, daemon=True)
        killer.start()
        with concurrent.futures.ThreadPoolExecutor(options.concurrency) as pool:
            # The kill comes while the mix runs: half-way through this part.
            list(pool.map(one, (mix.make() for _ in range(2 * before))))
            killer.join(360)
            if not restarted.is_set():
                problems.append("supervisor: no restart logged after the kill: " + site.server.stderr()[-2000:])
            else:
                list(pool.map(one, (mix.make() for _ in range(before))))
        after = [(kind, rid, problem) for sent_after, kind, rid, problem in results if sent_after]
        problems += ["supervisor: %s %s sent after the restart: %s" % item for item in after if item[2] is not None]
        err = site.server.stderr()
        ended, started = err.count("ended unexpectedly"), err.count("serving process 1 started")
        if (ended, started) != (1, 2):
            problems.append("supervisor: %d deaths and %d starts logged, expected 1 and 2" % (ended, started))
    return problems, before, len(after)


def on_every_worker(site, way):
    """Runs harm.pl's `way` on every worker, all at the same time; answers
    the statuses."""
    folder = tempfile.mkdtemp(dir=site.scratch)
    target = "/soak/harm.pl?id=%s&way=%s&meet=%d&folder=%s" % (
        marker(), way, WORKERS, urllib.parse.quote(site.windows(folder), safe=""))
    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        return list(pool.map(lambda _: site.get(target, timeout=180).status, range(WORKERS)))


def overflow_every_worker(site):
    """Has every worker overflow its stack once, all at the same time."""
    statuses = on_every_worker(site, "deep")
    return [] if statuses == [500] * WORKERS else ["the workers' stack overflows answered %s" % statuses]


def fill_what_every_worker_keeps(site):
    """Has every worker keep all the memory it keeps for its next interpreter,
    written: the first big script makes the kept memory, the second writes
    all of it."""
    problems = []
    for _ in range(2):
        statuses = on_every_worker(site, "keep")
        if statuses != [200] * WORKERS:
            problems.append("the workers' big scripts answered %s" % statuses)
    return problems


# --- fuzz -------------------------------------------------------------------

FUZZ_TARGETS = [
    "/soak/hello.pl?id=fuzz", "/soak/form.pl?a=b", "/examples/index.html", "/soak/",
    "/../outside/secret.txt", "/soak/../../outside/secret.pl", "/soak/hello.pl/%2e%2e/%2e%2e/outside/secret.pl",
    "/%2e%2e/outside/secret.txt", "/soak/hello.pl/..%5c..%5coutside%5csecret.pl", "/soak%2f..%2f..%2foutside/secret.txt",
]
FUZZ_PIECES = [b"/", b"..", b"%2e", b"%252e", b"%2f", b"%5c", b"\\", b"%00", b"\r\n", b"\n", b":", b" ", b"\t",
               b"::$DATA", b".", b"~1", b"%", b"%%", b"\xff", b"\x00", b"Transfer-Encoding: chunked\r\n",
               b"Content-Length: 5\r\n", b"Content-Length: -1\r\n", b"Host: a\r\nHost: b\r\n", b"HTTP/1.0", b"HTTP/2.0",
               b"Expect: 100-continue\r\n", b"X_Forwarded_For: 1\r\n", b"Connection: keep-alive\r\n", b"A" * 9000]


def fuzz_case(rng, port):
    method = rng.choice([b"GET", b"POST", b"HEAD", b"PUT", b"OPTIONS", b"G\x00T", b"get"])
    target = rng.choice(FUZZ_TARGETS).encode()
    data = bytearray(b"%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUser-Agent: fuzz\r\n"
                     b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\nid=fuzz"
                     % (method, target, port))
    for _ in range(rng.randrange(1, 6)):
        operation = rng.randrange(4)
        at = rng.randrange(len(data) + 1)
        if operation == 0:
            data[at:at] = rng.choice(FUZZ_PIECES)
        elif operation == 1 and at < len(data):
            data[at] = rng.randrange(256)
        elif operation == 2:
            del data[at:at + rng.randrange(1, 12)]
        else:
            data[at:at] = data[at:at + rng.randrange(1, 40)]
    return bytes(data)


def fuzz(site, secrets, count, seed, concurrency):
    rng = random.Random(seed)
    cases = [fuzz_case(rng, site.server.port) for _ in range(count)]
    statuses = collections.Counter()
    problems = []

    def one(data):
        try:
            raw = raw_exchange(site, data, read_limit=1 << 20, timeout=30)
        except OSError as error:
            return "no answer", error
        for secret in secrets:
            if secret in raw:
                return "LEAK", data
        match = re.match(rb"HTTP/1\.[01] (\d{3}) ", raw)
        if match:
            return match.group(1).decode(), None
        return ("closed", None) if not raw else ("not HTTP", (data[:200], raw[:200]))

    with concurrent.futures.ThreadPoolExecutor(concurrency) as pool:
        for (status, detail) in pool.map(one, cases):
            statuses[status] += 1
            if status == "LEAK":
                problems.append("a response carried a file from outside the root; request: %r" % detail)
            elif status in ("no answer", "not HTTP"):
                problems.append("fuzz case: %s (%s)" % (status, detail))
    return statuses, problems


# --- the run ----------------------------------------------------------------

def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * fraction))] if ordered else 0.0


def run(options):
    problems = []
    outside = {}
    with ServedSite(server_args=["--timeout", str(SERVER_TIMEOUT), "--threads", str(WORKERS)], settings=SCRIPT_LIMITS,
                    folders={"soak": os.path.join(HERE, "scripts")}) as site:
        # Files beside the root that no request may read or run.
        secret = marker().encode()
        outside_dir = os.path.join(site.folder, "outside")
        os.makedirs(outside_dir)
        with open(os.path.join(outside_dir, "secret.txt"), "wb") as f:
            f.write(b"secret text " + secret + b"\n")
        with open(os.path.join(outside_dir, "secret.pl"), "wb") as f:
            f.write(b'print "Content-Type: text/plain\\n\\nran " . reverse("%s") . "\\n";\n' % secret[::-1])
        secrets = [secret, secret[::-1]]

        rng = random.Random(options.seed)
        mix = Mix(site, rng)
        pid_before = server_pid(site)
        # The mix runs in phases; the server's memory is read between them,
        # with no request in flight, so that the figures compare.
        warm_up = min(200, options.requests // 5)
        phases = [(warm_up, "after warm-up"), (min(1000, options.requests), "at 1,000"),
                  (options.requests, "at the end")]
        rss = {}
        latencies = collections.defaultdict(list)
        outcomes = collections.Counter()
        lock = threading.Lock()

        def one(job):
            kind, rid, thunk = job
            start = time.monotonic()
            try:
                problem = thunk()
            except (OSError, AssertionError) as error:
                problem = "no whole response: %s" % error
            elapsed = time.monotonic() - start
            with lock:
                latencies[kind].append(elapsed)
                outcomes["ok" if problem is None else "failed"] += 1
                if problem is not None:
                    problems.append("%s %s: %s" % (kind, rid, problem))

        fault_log = []
        faults_on = threading.Event()
        finished = threading.Event()

        faults_idle = threading.Event()

        def faults_under_load():
            # Every fault case in turn while the mix runs, again and again;
            # between phases none is in flight.
            cases = fault_cases(site)
            n = 0
            while not finished.is_set():
                faults_idle.set()
                if not faults_on.wait(0.5):
                    continue
                faults_idle.clear()
                if not faults_on.is_set():
                    continue
                name, thunk = cases[n % len(cases)]
                n += 1
                try:
                    problem = thunk()
                except OSError as error:
                    problem = "the server did not take the connection: %s" % error
                fault_log.append((name, problem))

        fault_count = len(fault_cases(site))
        faults = threading.Thread(target=faults_under_load, daemon=True)
        faults.start()
        mix_seconds = 0.0
        done = 0
        with concurrent.futures.ThreadPoolExecutor(options.concurrency) as pool:
            for n, (until, name) in enumerate(phases):
                if n > 0:
                    faults_on.set()
                start = time.monotonic()
                list(pool.map(one, (mix.make() for _ in range(until - done))))
                done = until
                while n == len(phases) - 1 and len(fault_log) < fault_count and faults.is_alive():
                    # A short run goes on until every fault case ran under load.
                    list(pool.map(one, (mix.make() for _ in range(options.concurrency))))
                    done += options.concurrency
                mix_seconds += time.monotonic() - start
                faults_on.clear()
                if n == 0:
                    problems.extend(overflow_every_worker(site))
                    problems.extend(fill_what_every_worker_keeps(site))
                faults_idle.wait(180)  # the fault case in flight ends
                time.sleep(3)          # and the requests' clean-up
                rss[name] = rss_kb(site)
        finished.set()
        faults.join(120)

        problems += log_problems(site, mix.logged)
        fault_counts = collections.Counter()
        for name, problem in fault_log:
            fault_counts[name, problem is None] += 1
            if problem is not None:
                problems.append("fault '%s': %s" % (name, problem))
        if site.get("/soak/hello.pl?id=after", timeout=60).text() != "hello after\n":
            problems.append("the server no longer answers after the faults")

        statuses, fuzz_problems = fuzz(site, secrets, options.fuzz, options.seed, min(16, options.concurrency))
        problems += fuzz_problems
        if site.get("/soak/hello.pl?id=afterfuzz", timeout=60).text() != "hello afterfuzz\n":
            problems.append("the server no longer answers after the fuzz")

        pid_after = server_pid(site)
        if pid_after != pid_before:
            problems.append("the server's process was %r before the faults and %r after" % (pid_before, pid_after))

        growth = rss.get("at the end", 0) - rss.get("after warm-up", 0)
        if growth >= RSS_GROWTH_LIMIT_KB:
            problems.append("server memory grew by %d kB after warm-up (limit %d kB)" % (growth, RSS_GROWTH_LIMIT_KB))

    kill_problems, before_kill, after_restart = supervised_kill(options, options.seed + 1)
    problems += kill_problems

    all_latencies = [v for values in latencies.values() for v in values]
    print("soak: %d requests at %d concurrent in %.1f s (%.0f requests/s)"
          % (done, options.concurrency, mix_seconds, done / mix_seconds))
    print("%-16s %8s %10s %10s" % ("kind", "requests", "median ms", "p99 ms"))
    for kind in sorted(latencies):
        values = latencies[kind]
        print("%-16s %8d %10.1f %10.1f" % (kind, len(values), 1000 * statistics.median(values),
                                           1000 * percentile(values, 0.99)))
    print("%-16s %8d %10.1f %10.1f" % ("all", len(all_latencies), 1000 * statistics.median(all_latencies),
                                       1000 * percentile(all_latencies, 0.99)))
    print("responses: %d right, %d wrong or failed; error-log entries checked: %d"
          % (outcomes["ok"], outcomes["failed"], len(mix.logged)))
    print("server VmRSS: " + ", ".join("%s %d kB" % (name, rss[name]) for name in
                                       ("after warm-up", "at 1,000", "at the end") if name in rss)
          + " (growth after warm-up %+d kB)" % growth)
    print("faults under load:")
    for name in dict.fromkeys(name for name, _ in fault_log):
        print("  %-48s %4d handled, %d not" % (name, fault_counts[name, True], fault_counts[name, False]))
    print("fuzz: %d cases, seed %d; answers: %s" % (options.fuzz, options.seed,
                                                  ", ".join("%s %d" % item for item in sorted(statuses.items()))))
    print("supervisor: serving process killed after %d requests, restarted; %d requests sent after the restart, "
          "%d not answered right" % (before_kill, after_restart, sum(1 for p in kill_problems if "sent after" in p)))
    if problems:
        print("\n%d problems (the first 40):" % len(problems))
        for problem in problems[:40]:
            print("  " + problem)
        return 1
    print("no problems")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--requests", type=int, default=10_000)
    parser.add_argument("--concurrency", type=int, default=64)
    parser.add_argument("--fuzz", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=1)
    sys.exit(run(parser.parse_args()))


if __name__ == "__main__":
    main()
