#!/usr/bin/env python3
"""How promptly a normal client is served while others hold idle connections.

Starts tobrin-server with its defaults (a supervisor and its serving
processes) in the current Wine prefix, opens idle connections in steps (each
step followed by a request that must be answered: the listener's queue is
first in, first out, so its answer means every earlier connection was
taken), and at each level named by --levels times PROBES requests of a
normal client (a new connection each, GET of a small static file and of
hello.pl, alternating), and the CPU the wineserver and the serving processes
used over a quiet hold of --hold seconds. The idle connections either send
nothing (--kind none) or half a request head (--kind head).

    WINEPREFIX=... bench/flood/flood.py [--levels 1000,5000,max] [--kind none|head]
"""
import argparse
import os
import resource
import select
import shutil
import socket
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "harness"))
from tobrin_server import TobrinServer, dist_file, windows_path  # noqa: E402

HALF_HEAD = b"GET /a.txt HTTP/1.1\r\nHost: x\r\n"
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK
    except OSError:
        return 0.0


def wineserver_pid():
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    want = ("WINEPREFIX=" + prefix).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % entry) as f:
                if not f.read().startswith("wineserver"):
                    continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if want in f.read().split(b"\0"):
                    return int(entry)
        except OSError:
            pass
    return None


def probe(port, path):
    """Milliseconds from connect to the whole response of one request."""
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(b"GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % path.encode())
        data = b""
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            data += piece
    took = (time.monotonic() - start) * 1000
    if not data.startswith(b"HTTP/1.1 200"):
        raise SystemExit("GET %s: %r" % (path, data[:200]))
    return took


def still_open(idle):
    watch = select.poll()
    for s in idle:
        watch.register(s, select.POLLIN)
    return len(idle) - len(watch.poll(0))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--levels", default="1000,5000,max")
    p.add_argument("--kind", choices=("none", "head"), default="none")
    p.add_argument("--probes", type=int, default=20)
    p.add_argument("--hold", type=float, default=5)
    p.add_argument("--step", type=int, default=500)
    p.add_argument("--log", action="store_true", help="show the end of the server's log")
    p.add_argument("--args", default="", help="more server options, space-separated")
    a = p.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    # The wineserver holds every socket of the prefix under the same limit.
    most = (hard if hard != resource.RLIM_INFINITY else 60000) - 2000
    levels = [most if x == "max" else int(x) for x in a.levels.split(",")]

    site = tempfile.mkdtemp(prefix="tobrin-flood.")
    with open(os.path.join(site, "a.txt"), "w") as f:
        f.write("a small static file\n")
    shutil.copy(os.path.join(HERE, "..", "..", "examples", "hello.pl"), site)
    args = ["--map", ".pl=" + windows_path(dist_file("Tobrin.dll"))] + a.args.split()
    idle = []
    print("machine: %d cores, load %s" % (os.cpu_count(), " ".join(open("/proc/loadavg").read().split()[:3])))
    print("kind of idle connection: %s" % ("nothing sent" if a.kind == "none" else "half a request head"))
    with TobrinServer(root=site, args=args, supervised=True) as server:
        probe(server.port, "/a.txt")
        ws = wineserver_pid()
        print("serving processes: %d; wineserver pid %s" % (len(server.serving_pids()) or 1, ws))
        print("%7s %6s %9s %9s %9s %9s %8s %8s %7s %9s %6s %11s" % ("idle", "open", "static p50", "p90", "hello p50", "p90",
                                                         "ws cpu/s", "srv cpu/s", "fill s",
                                                         "fill ws/s", "srv/s", "step max ms"))
        try:
            for level in [0] + levels:
                fill_start = time.monotonic()
                fill_ws = cpu_seconds(ws) if ws else 0.0
                fill_srv = sum(cpu_seconds(x) for x in server.serving_pids() or [server.process.pid])
                waits = [0.0]
                try:
                    while len(idle) < level:
                        for _ in range(min(a.step, level - len(idle))):
                            s = socket.create_connection(("127.0.0.1", server.port))
                            if a.kind == "head":
                                s.sendall(HALF_HEAD)
                            idle.append(s)
                        waits.append(probe(server.port, "/a.txt"))
                except OSError as e:
                    print("stopped opening at %d: %s" % (len(idle), e))
                fill = time.monotonic() - fill_start
                pids = server.serving_pids() or [server.process.pid]
                fill_ws = ((cpu_seconds(ws) if ws else 0.0) - fill_ws) / max(fill, 1e-3)
                fill_srv = (sum(cpu_seconds(x) for x in pids) - fill_srv) / max(fill, 1e-3)
                ws0 = cpu_seconds(ws) if ws else 0.0
                srv0 = sum(cpu_seconds(x) for x in pids)
                t0 = time.monotonic()
                time.sleep(a.hold)
                t1 = time.monotonic()
                ws_rate = ((cpu_seconds(ws) if ws else 0.0) - ws0) / (t1 - t0)
                srv_rate = (sum(cpu_seconds(x) for x in pids) - srv0) / (t1 - t0)
                static, hello = [], []
                for n in range(a.probes):
                    (static if n % 2 == 0 else hello).append(probe(server.port, "/a.txt" if n % 2 == 0 else "/hello.pl"))
                opened = still_open(idle)

                def q(v, f):
                    return sorted(v)[min(len(v) - 1, int(len(v) * f))]
                print("%7d %6d %9.1f %9.1f %9.1f %9.1f %8.2f %8.2f %7.1f %9.2f %6.2f %11.1f" % (
                    len(idle), opened, statistics.median(static), q(static, 0.9), statistics.median(hello),
                    q(hello, 0.9), ws_rate, srv_rate, fill, fill_ws, fill_srv, max(waits)), flush=True)
                if len(idle) < level:
                    break
        finally:
            for s in idle:
                s.close()
            if a.log:
                lines = server.stderr().splitlines()
                print("server log: %d lines, %d failed accepts; the last of those not [info]:" % (
                    len(lines), sum("accept failed" in x for x in lines)))
                print("\n".join([x for x in lines if "[info]" not in x][-8:]))


if __name__ == "__main__":
    main()
