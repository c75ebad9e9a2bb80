#!/usr/bin/env python3
"""Counts the round trips to the wineserver that one request costs.

Run by bench/roundtrips/run.sh, which starts a wineserver of its own with its
trace on (-d1) and passes the trace file here. For each page this starts
tobrin-server, one serving process without a supervisor (default mode, then
warm mode), sends warm-up requests, waits
until the trace is quiet, sends REQUESTS requests over one kept-alive
connection, waits a second (a warm server makes the next clone after the
response), and counts the server requests the trace gained in between, per
request and by kind (an ioctl by its code), less what an idle server asks
in the same time (its poller's and timers' own round trips, counted over a
quiet period before each page).
"""
import argparse
import collections
import http.client
import os
import re
import subprocess
import sys
import time

REQUEST = re.compile(rb"^[0-9a-f]+: ([a-z_0-9]+)\((.*)$")
IOCTL_CODE = re.compile(rb"code=([A-Za-z_0-9]+)")

# page label, mode, path, text the response must hold, goal per request
PAGES = [
    ("hello", "default", "/hello.pl", b"Hello", 20),
    ("form", "default", "/form.pl?name=trace&colour=red&colour=blue", b"Hello, trace!", 60),
    ("static 1 KB", "default", "/static.txt", b"static", 16),
    ("warm hello", "warm", "/hello.pl", b"Hello", None),
    ("warm form", "warm", "/form.pl?name=trace&colour=red&colour=blue", b"Hello, trace!", 20),
]


def trace_size(path):
    return os.path.getsize(path)


def count(path, start, end):
    with open(path, "rb") as f:
        f.seek(start)
        data = f.read(end - start)
    kinds = collections.Counter()
    for line in data.split(b"\n"):
        m = REQUEST.match(line)
        if not m or m.group(2).startswith(b") = "):
            continue  # a reply, an fd passing or a note
        kind = m.group(1)
        if kind == b"ioctl":
            code = IOCTL_CODE.search(m.group(2))
            kind += b" " + (code.group(1) if code else b"?")
        kinds[kind.decode()] += 1
    return kinds


def fetch(conn, path, expect):
    conn.request("GET", path)
    r = conn.getresponse()
    body = r.read()
    if r.status != 200 or expect not in body:
        sys.exit("GET %s: status %d, body %r" % (path, r.status, body[:200]))


class Server:
    def __init__(self, args, label):
        self.err = os.path.join(args.work, label + ".err")
        with open(self.err, "wb") as err:
            self.proc = subprocess.Popen(
                ["wine", os.path.join(args.dist, "tobrin-server.exe"), "--bind", "127.0.0.1", "--port", "0",
                 "--root", "Z:" + args.root, "--map", ".pl=Z:" + os.path.join(args.dist, "Tobrin.dll"),
                 "--no-supervisor"],
                stdout=subprocess.DEVNULL, stderr=err)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            with open(self.err, "rb") as f:
                m = re.search(rb"listening on 127\.0\.0\.1:(\d+)", f.read())
            if m:
                self.port = int(m.group(1))
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        sys.exit("tobrin-server did not start:\n" + open(self.err).read())

    def stop(self):
        self.proc.send_signal(2)
        self.proc.wait(60)


def measure(args, server, label, path, expect):
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60)
    for _ in range(args.warmup):
        fetch(conn, path, expect)
    time.sleep(args.settle)
    start, began = trace_size(args.trace), time.monotonic()
    time.sleep(args.idle)
    idle = count(args.trace, start, trace_size(args.trace))
    idle_seconds = time.monotonic() - began
    start, began = trace_size(args.trace), time.monotonic()
    for _ in range(args.requests):
        fetch(conn, path, expect)
    time.sleep(args.settle)
    kinds = count(args.trace, start, trace_size(args.trace))
    scale = (time.monotonic() - began) / idle_seconds
    conn.close()
    for kind, n in idle.items():
        kinds[kind] = max(0, kinds[kind] - round(n * scale))
    return kinds


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dist", required=True)
    p.add_argument("--root", required=True)
    p.add_argument("--work", required=True)
    p.add_argument("--trace", required=True)
    p.add_argument("--warm-reg", required=True)
    p.add_argument("--requests", type=int, default=50)
    p.add_argument("--warmup", type=int, default=10)
    p.add_argument("--kinds", type=int, default=6)
    p.add_argument("--settle", type=float, default=1.0, help="seconds to let a page's after-work end")
    p.add_argument("--idle", type=float, default=3.0, help="seconds of an idle server counted per page")
    args = p.parse_args()

    results = []
    for mode in ("default", "warm"):
        if mode == "warm":
            subprocess.run(["wine", "regedit", "/s", "Z:" + args.warm_reg], check=True)
        server = Server(args, mode)
        try:
            for label, page_mode, path, expect, goal in PAGES:
                if page_mode == mode:
                    results.append((label, goal, measure(args, server, label, path, expect)))
        finally:
            server.stop()

    n = args.requests
    print("round trips to the wineserver per request (%d requests each, one kept-alive connection)" % n)
    print("%-12s %8s %6s  %s" % ("page", "per req", "goal", "most frequent (per request)"))
    for label, goal, kinds in results:
        total = sum(kinds.values())
        top = ", ".join("%s %.1f" % (k, v / n) for k, v in kinds.most_common(args.kinds))
        print("%-12s %8.1f %6s  %s" % (label, total / n, "<= %d" % goal if goal else "-", top))


if __name__ == "__main__":
    main()
