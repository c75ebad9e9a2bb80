#!/usr/bin/env python3
"""Warm mode beside the default mode under concurrency (bench/warm/run.sh).

Two servers run side by side for the whole run, one with a fresh interpreter
per request, one warm, and every measurement alternates between them:

- examples/hello.pl, which compiles nothing a parent could hold for it (warm
  server: PreloadModules "CGI Digest::MD5", as bench/compare has it), with
  wrk at 1, 8 and 16 connections, HELLO_ROUNDS rounds of SECONDS each:
  requests/s and the server's CPU milliseconds per request;
- compile.pl, which compiles seven sizeable modules that the warm server
  (PreloadModules "strict") has not preloaded, app.pl, an application
  whose framework-like modules are not preloaded, and mojo.pl, the
  Mojolicious::Lite application of the end-to-end tests (tests/e2e/apps, its
  library folder from Debian's packages), not preloaded either: a fixed
  number of requests at 8 and 16 concurrent, COMPILE_ROUNDS times each way
  (turn about), wall time and the server's CPU seconds summed;
- 1 MB multipart uploads to examples/upload.pl (warm server: PreloadModules
  "CGI Digest::MD5", the default pool) with wrk at 16 and 32 connections,
  ROUNDS rounds of SECONDS each, requests/s per round and the servers' memory
  after each round.

Goals: warm hello.pl at least as fast as default at every connection count;
warm time <= default time for compile.pl and app.pl; warm uploads >= 0.9x
default in every round (no stall); the warm server's memory bounded.
"""

import argparse
import concurrent.futures
import http.client
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from served_site import ServedSite  # noqa: E402
from process_tree import tree, tree_rss_kb  # noqa: E402

UPLOAD_LUA = os.path.join(ROOT, "bench", "compare", "upload.lua")
APPS = os.path.join(ROOT, "tests", "e2e", "apps")


def cpu_seconds(pid):
    total = 0
    for p in tree(pid):
        try:
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total / os.sysconf("SC_CLK_TCK")


def rss_mb(pid):
    return tree_rss_kb(pid) / 1024


class Front:
    def __init__(self, name, settings, folder):
        self.name = name
        self.site = ServedSite(settings=settings, server_args=["--threads", "64"], folders={"w": folder})

    def start(self):
        self.site.start()
        self.host, self.port = self.site.server.host, self.site.server.port
        self.pid = self.site.server.process.pid
        return self

    def stop(self):
        self.site.stop()

    def get(self, path):
        conn = http.client.HTTPConnection(self.host, self.port, timeout=300)
        try:
            conn.request("GET", path)
            r = conn.getresponse()
            body = r.read()
            if r.status != 200:
                raise RuntimeError("%s %s: %d %r" % (self.name, path, r.status, body[:300]))
        finally:
            conn.close()

    def batch(self, path, count, concurrency):
        """count requests at concurrency: (wall seconds, server CPU seconds)."""
        cpu, start = cpu_seconds(self.pid), time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(concurrency) as pool:
            list(pool.map(lambda _: self.get(path), range(count)))
        return time.monotonic() - start, cpu_seconds(self.pid) - cpu

    def wrk(self, path, connections, seconds, script=None):
        cmd = ["wrk", "-t", str(min(connections, 4)), "-c", str(connections), "-d", "%ds" % seconds,
               "--timeout", "30s"]
        if script:
            cmd += ["-s", script]
        out = subprocess.run(cmd + ["http://%s:%d%s" % (self.host, self.port, path)], capture_output=True,
                             text=True, check=True).stdout
        rate = next(float(l.split()[1]) for l in out.splitlines() if l.startswith("Requests/sec"))
        bad = [l.strip() for l in out.splitlines() if "Non-2xx" in l]
        return rate, bad


def site_with_applications():
    """A folder with this benchmark's scripts and the Mojolicious application
    of the end-to-end tests beside its library folder (built and cached by
    tests/e2e/apps/libraries.sh)."""
    sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
    from test_applications import perl_build
    libraries = subprocess.run([os.path.join(APPS, "libraries.sh"), perl_build()], check=True,
                               stdout=subprocess.PIPE, text=True, timeout=1800).stdout.strip()
    folder = tempfile.mkdtemp(prefix="tobrin-warm-bench-")
    for name in os.listdir(os.path.join(HERE, "site")):
        os.symlink(os.path.join(HERE, "site", name), os.path.join(folder, name))
    os.symlink(os.path.join(APPS, "mojo.pl"), os.path.join(folder, "mojo.pl"))
    os.symlink(libraries, os.path.join(folder, "lib"))
    return folder


def compile_table(args, default, warm):
    print("\nscripts that compile what is not preloaded (warm: PreloadModules \"strict\"):")
    print("%-14s %6s %9s %10s %10s %10s %10s %9s %9s" % ("script", "conc.", "req/round", "default s", "warm s",
                                                         "def. CPU-s", "warm CPU-s", "warm/def", "CPU w/d"))
    for script in ("compile.pl", "app.pl", "mojo.pl/hello/x"):
        path = "/w/" + script
        for front in (default, warm):
            front.get(path)
            front.get(path)
        for concurrency in (8, 16):
            count = args.per_connection * concurrency
            # Round by round the two take turns, each first every other
            # round; the table sums the rounds.
            d_wall = d_cpu = w_wall = w_cpu = 0
            for round_ in range(args.compile_rounds):
                for front in ((default, warm) if round_ % 2 == 0 else (warm, default)):
                    wall, cpu = front.batch(path, count, concurrency)
                    if front is default:
                        d_wall, d_cpu = d_wall + wall, d_cpu + cpu
                    else:
                        w_wall, w_cpu = w_wall + wall, w_cpu + cpu
            print("%-14s %6d %9d %10.2f %10.2f %10.1f %10.1f %9.2f %9.2f" % (
                script.split("/")[0], concurrency, count, d_wall, w_wall, d_cpu, w_cpu, w_wall / d_wall,
                w_cpu / d_cpu if d_cpu else 0))
            sys.stdout.flush()


def hello_table(args, default, warm):
    """hello.pl (compiles nothing a warm parent could hold) with wrk at 1, 8
    and 16 connections, the two servers taking turns round by round."""
    print("\nhello.pl (warm: PreloadModules \"CGI Digest::MD5\"), %d rounds of %d s, requests/s and the "
          "servers' CPU milliseconds per request:" % (args.hello_rounds, args.seconds))
    print("%5s %6s %10s %10s %9s %12s %12s" % ("conns", "round", "default", "warm", "warm/def",
                                             "def. CPU-ms", "warm CPU-ms"))
    for front in (default, warm):
        front.wrk("/examples/hello.pl", 4, 2)
    for connections in (1, 8, 16):
        ratios = []
        for round_ in range(1, args.hello_rounds + 1):
            rates, cpus = {}, {}
            for front in ((default, warm) if round_ % 2 else (warm, default)):
                cpu = cpu_seconds(front.pid)
                rate, _ = front.wrk("/examples/hello.pl", connections, args.seconds)
                rates[front] = rate
                cpus[front] = (cpu_seconds(front.pid) - cpu) * 1000 / max(1.0, rate * args.seconds)
            rates, cpus = [rates[default], rates[warm]], [cpus[default], cpus[warm]]
            ratios.append(rates[1] / rates[0] if rates[0] else 0)
            print("%5d %6d %10.1f %10.1f %9.2f %12.2f %12.2f" % (connections, round_, rates[0], rates[1],
                                                               ratios[-1], cpus[0], cpus[1]))
            sys.stdout.flush()
        print("%5d   min warm/default %.2f, median %.2f" % (connections, min(ratios),
                                                            sorted(ratios)[len(ratios) // 2]))


def upload_table(args, default, warm):
    print("\n1 MB multipart uploads to upload.pl (warm: PreloadModules \"CGI Digest::MD5\"), "
          "%d rounds of %d s, requests/s:" % (args.rounds, args.seconds))
    peak = 0
    for connections in args.connections:
        print("%5s %6s %10s %10s %9s %12s %12s" % ("conns", "round", "default", "warm", "warm/def",
                                                 "default MB", "warm MB"))
        ratios = []
        peaks = {default: 0, warm: 0}
        for round_ in range(1, args.rounds + 1):
            if round_ % 2:
                d_rate, d_bad = default.wrk("/examples/upload.pl", connections, args.seconds, UPLOAD_LUA)
                w_rate, w_bad = warm.wrk("/examples/upload.pl", connections, args.seconds, UPLOAD_LUA)
            else:
                w_rate, w_bad = warm.wrk("/examples/upload.pl", connections, args.seconds, UPLOAD_LUA)
                d_rate, d_bad = default.wrk("/examples/upload.pl", connections, args.seconds, UPLOAD_LUA)
            w_mb, d_mb = rss_mb(warm.pid), rss_mb(default.pid)
            peak = max(peak, w_mb)
            peaks[default], peaks[warm] = max(peaks[default], d_mb), max(peaks[warm], w_mb)
            ratios.append(w_rate / d_rate if d_rate else 0)
            print("%5d %6d %10.1f %10.1f %9.2f %12.0f %12.0f%s" % (
                connections, round_, d_rate, w_rate, ratios[-1], d_mb, w_mb,
                "  " + "; ".join(d_bad + w_bad) if d_bad or w_bad else ""))
            sys.stdout.flush()
        print("%5d   min warm/default %.2f, median %.2f; peak memory default %.0f MB, warm %.0f MB" % (
            connections, min(ratios), sorted(ratios)[len(ratios) // 2], peaks[default], peaks[warm]))
    print("warm server's peak memory over the uploads: %.0f MB" % peak)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--seconds", type=int, default=10)
    p.add_argument("--rounds", type=int, default=10)
    p.add_argument("--per-connection", type=int, default=3, help="compile requests per concurrent client")
    p.add_argument("--hello-rounds", type=int, default=3)
    p.add_argument("--compile-rounds", type=int, default=2, help="rounds of each compile batch, summed")
    p.add_argument("--only", choices=("hello", "compile", "upload"))
    p.add_argument("--connections", type=int, nargs="+", default=[16, 32], help="upload connections")
    args = p.parse_args()
    print("cores: %d, load %s" % (os.cpu_count(), " ".join(open("/proc/loadavg").read().split()[:3])))
    site = os.path.join(HERE, "site")
    if args.only in (None, "hello"):
        default = Front("default", {}, site).start()
        warm = Front("warm", {"PreloadModules": "CGI Digest::MD5"}, site).start()
        try:
            hello_table(args, default, warm)
        finally:
            warm.stop()
            default.stop()
    if args.only in (None, "compile"):
        applications = site_with_applications()
        default = Front("default", {}, applications).start()
        warm = Front("warm", {"PreloadModules": "strict"}, applications).start()
        try:
            compile_table(args, default, warm)
        finally:
            warm.stop()
            default.stop()
            shutil.rmtree(applications, ignore_errors=True)
    if args.only in (None, "upload"):
        default = Front("default", {}, site).start()
        warm = Front("warm", {"PreloadModules": "CGI Digest::MD5"}, site).start()
        try:
            upload_table(args, default, warm)
        finally:
            warm.stop()
            default.stop()


if __name__ == "__main__":
    main()
