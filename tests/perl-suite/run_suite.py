#!/usr/bin/env python3
"""Perl's own test files, each run once inside the web server through
Tobrin.dll and once by a perl.exe process of its own (the classic CGI way),
compared file by file.

    run_suite.py [--files LIST] [--jobs N] [--results FILE] [--check] [FILE ...]

The test files come from t/ of the perl source package in the build cache
(unpacked once into a work folder). A wrapper script (run-test.pl) prints a
text/plain head and then runs the file named in its query string; both
servers serve the same folder. For each file the runner counts the "ok" and
"not ok" lines of the response and whether the plan was completed, and
calls the file same, worse or better in Tobrin than under perl.exe. Files
that need what a server process refuses by design (fork, exec) are named
with their reason in listed.txt and counted apart. --jobs files run at
once in the one server; those that check the descriptor numbers they get
(ALONE) run afterwards, one at a time.

Without FILE arguments or --files the whole sample runs: every .t file of
op/, re/, uni/, io/ and lib/. --check makes the exit status 1 when any file
that is not listed does worse in Tobrin.
"""

import argparse
import concurrent.futures
import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tarfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.environ.get("TOBRIN_ROOT") or os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
from tobrin_server import TobrinServer, dist_dir, dist_file, windows_path  # noqa: E402

CACHE = os.environ.get("TOBRIN_CACHE") or os.path.join(
    os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"), "tobrin")
CGI_DRIVER = os.path.join(ROOT, "bench", "cgi", "cgi_driver.py")
SAMPLE_FOLDERS = ("op", "re", "uni", "io", "lib")
FILE_TIMEOUT = 300

OK = re.compile(rb"^ok\b", re.M)
NOT_OK = re.compile(rb"^not ok\b", re.M)
PLAN = re.compile(rb"^1\.\.(\d+)", re.M)
SKIP_ALL = re.compile(rb"^1\.\.0\b", re.M)
# Files that check the descriptor numbers opens get (an open after a close
# gets the number the close freed): the C runtime's descriptors are the
# server process's, so beside another file they get the numbers that file
# takes or frees at that moment. They run with no other file beside them.
ALONE = {"op/require_37033.t"}
RUNS_PERL = re.compile(r"fresh_perl|runperl|run_multiple_progs|\$\^X|which_perl")
THREADS = re.compile(r"\buse threads\b|thread_it|_thr\.t$")


def source_tarball():
    found = sorted(glob.glob(os.path.join(CACHE, "src", "perl_*", "perl_*.orig.tar.xz")))
    if not found:
        raise SystemExit("perl source package not found under %s/src (run ./tobrin build first)" % CACHE)
    return found[-1]


def prepare_site(work):
    """The served folder: t/ unpacked from the source package, Perl's lib/
    from the build beside it (the tests look for ../lib), and the wrapper."""
    tarball = source_tarball()
    stamp = os.path.join(work, "unpacked-from")
    site = os.path.join(work, "site")
    if not (os.path.exists(stamp) and open(stamp).read() == tarball):
        shutil.rmtree(site, ignore_errors=True)
        os.makedirs(site)
        with tarfile.open(tarball) as archive:
            members = [m for m in archive.getmembers() if m.name.split("/")[1:2] == ["t"]]
            for member in members:
                member.name = member.name.split("/", 1)[1]
            archive.extractall(site, members)
        with open(stamp, "w") as f:
            f.write(tarball)
    link = os.path.join(site, "lib")
    if os.path.islink(link):
        os.unlink(link)
    os.symlink(os.path.realpath(dist_file("lib")), link)
    # A copy, so that a checkout during a long run leaves the run's alone.
    wrapper = os.path.join(site, "run-test.pl")
    if os.path.islink(wrapper):
        os.unlink(wrapper)
    shutil.copy(os.path.join(HERE, "run-test.pl"), wrapper)
    return site


def sample(site):
    files = []
    for folder in SAMPLE_FOLDERS:
        files += sorted(os.path.relpath(p, os.path.join(site, "t"))
                        for p in glob.glob(os.path.join(site, "t", folder, "*.t")))
    return files


def listed():
    """{file: reason} of listed.txt."""
    reasons = {}
    with open(os.path.join(HERE, "listed.txt")) as f:
        for line in f:
            line = line.split("#", 1)[0].strip() if line.lstrip().startswith("#") else line.strip()
            if line:
                name, _, reason = line.partition(" ")
                reasons[name] = reason.strip()
    return reasons


def category(site, name):
    """threads, runs-perl (the file starts Perl itself) or ordinary."""
    try:
        with open(os.path.join(site, "t", name), encoding="latin-1") as f:
            text = f.read()
    except OSError:
        return "ordinary"
    if THREADS.search(name) or THREADS.search(text):
        return "threads"
    if RUNS_PERL.search(text):
        return "runs-perl"
    return "ordinary"


class Outcome:
    """The counts of one response: ok lines, not ok lines, whether the plan
    was completed (or the whole file skipped)."""

    def __init__(self, body=b"", problem=""):
        self.body = body
        self.ok = len(OK.findall(body))
        self.not_ok = len(NOT_OK.findall(body))
        plans = [int(n) for n in PLAN.findall(body)]
        self.complete = bool(SKIP_ALL.search(body)) or (bool(plans) and plans[-1] == self.ok + self.not_ok)
        self.problem = problem

    def __str__(self):
        text = "%d/%d%s" % (self.ok, self.not_ok, "" if self.complete else " incomplete")
        return text + (" (%s)" % self.problem if self.problem else "")


def compare(perl, tobrin):
    worse = tobrin.ok < perl.ok or tobrin.not_ok > perl.not_ok or (perl.complete and not tobrin.complete)
    better = tobrin.ok > perl.ok or tobrin.not_ok < perl.not_ok or (tobrin.complete and not perl.complete)
    return "worse" if worse else "better" if better else "same"


def fetch(port, target, timeout=FILE_TIMEOUT):
    """The body of a GET answered on port, and a problem text when the answer
    was not a whole 200 response."""
    request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n" % (target, port)).encode()
    chunks = []
    problem = ""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as conn:
            conn.sendall(request)
            while True:
                chunk = conn.recv(1 << 20)
                if not chunk:
                    break
                chunks.append(chunk)
    except socket.timeout:
        problem = "no end within %d s" % timeout
    except OSError as error:
        problem = str(error)
    raw = b"".join(chunks)
    at = raw.find(b"\r\n\r\n")
    head, body = (raw[:at], raw[at + 4:]) if at >= 0 else (raw, b"")
    status = head.split(b"\r\n", 1)[0].decode("latin-1")
    if not problem and not re.match(r"HTTP/1\.[01] 200 ", status):
        problem = "status line %r" % status[:60]
    return body.replace(b"\r\n", b"\n"), problem


class CgiDriver:
    """bench/cgi's driver: one perl.exe process per request."""

    def __init__(self, root, perl):
        self.process = subprocess.Popen([sys.executable, CGI_DRIVER, "--root", root, "--perl", perl],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        line = self.process.stderr.readline().decode()
        found = re.search(r"listening on \S+:(\d+)", line)
        if not found:
            self.process.kill()
            raise SystemExit("the CGI driver did not start: %r" % line)
        self.port = int(found.group(1))
        # Keep reading its standard error (the scripts' error text), so it never blocks.
        self.drain = subprocess.Popen(["cat"], stdin=self.process.stderr, stdout=subprocess.DEVNULL)

    def stop(self):
        self.process.terminate()
        self.process.wait(30)
        self.drain.wait(30)


class StrayServerWatch(threading.Thread):
    """Ends any copy of the project's server that a test file started with no
    arguments (a script running $^X when $^X names the server): it would wait
    for requests for ever, and its script with it. Only processes of this
    build's server binary are looked at, each ended by its id."""

    def __init__(self):
        super().__init__(daemon=True)
        self.server = windows_path(dist_file("tobrin-server.exe")).lower()
        self.ended = 0
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.wait(2):
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    with open("/proc/%s/cmdline" % pid, "rb") as f:
                        argv = [a.decode("latin-1") for a in f.read().split(b"\0") if a]
                except OSError:
                    continue
                if len(argv) == 1 and argv[0].lower() == self.server:
                    try:
                        os.kill(int(pid), signal.SIGKILL)
                        self.ended += 1
                    except OSError:
                        pass


def tobrin_server(work, site, jobs):
    """The project's server with the module in a folder of the run's own (its
    error log is the run's)."""
    ext = os.path.join(work, "ext")
    shutil.rmtree(ext, ignore_errors=True)
    os.makedirs(ext)
    # Copies of the binaries, so a build during a long run leaves the run's alone.
    for name in ("Tobrin.dll", "TobrinThreads.dll", "Perl56.dll", "perl.exe"):
        if os.path.exists(dist_file(name)):
            shutil.copy2(dist_file(name), os.path.join(ext, name))
    os.symlink(os.path.realpath(dist_file("lib")), os.path.join(ext, "lib"))
    args = ["--map", ".pl=" + windows_path(os.path.join(ext, "Tobrin.dll")), "--threads", str(max(jobs, 2)),
            "--timeout", str(FILE_TIMEOUT)]
    return TobrinServer(root=site, args=args).start()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("files", nargs="*", help="test files relative to t/, e.g. op/fh.t")
    parser.add_argument("--files", dest="list", help="a file naming one test file a line")
    parser.add_argument("--jobs", "-j", type=int, default=2, help="files run at the same time")
    parser.add_argument("--work", default=os.path.join(os.path.dirname(dist_dir()), "perl-suite"))
    parser.add_argument("--results", help="tab-separated results (default: WORK/results.tsv; the outputs are in WORK/out/)")
    parser.add_argument("--check", action="store_true", help="fail when a file not listed does worse")
    options = parser.parse_args()

    started = time.time()
    options.work = os.path.abspath(options.work)
    os.makedirs(options.work, exist_ok=True)
    site = prepare_site(options.work)
    files = list(options.files)
    if options.list:
        with open(options.list) as f:
            files += [line.split("#")[0].strip() for line in f if line.split("#")[0].strip()]
    if not files:
        files = sample(site)
    reasons = listed()

    watch = StrayServerWatch()
    watch.start()
    servers = [tobrin_server(options.work, site, options.jobs)]
    server_lock = threading.Lock()
    died_during = []
    # The same copies of perl.exe and Perl56.dll as the server's.
    driver = CgiDriver(site, os.path.join(options.work, "ext", "perl.exe"))
    results = {}

    def tobrin_answer(target, name):
        """The Tobrin server's answer; a server that died is replaced (once
        per death) and the file asked again, and the death is noted."""
        server = servers[-1]
        body, problem = fetch(server.port, target)
        if server.process.poll() is None:
            return body, problem
        with server_lock:
            if servers[-1] is server:
                died_during.append(name)
                server.stop(5)
                servers.append(tobrin_server(options.work, site, options.jobs))
        body, again = fetch(servers[-1].port, target)
        return body, again or "the server died during it, answered by a new one"

    try:
        def run(name):
            target = "/run-test.pl?" + name
            perl = Outcome(*fetch(driver.port, target))
            tobrin = Outcome(*tobrin_answer(target, name))
            # Both outputs, for a look at what differs.
            for kind, outcome in (("perl", perl), ("tobrin", tobrin)):
                path = os.path.join(options.work, "out", kind, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(outcome.body)
            return name, perl, tobrin

        def note(name, perl, tobrin):
            results[name] = (perl, tobrin)
            print("%-40s perl.exe %-22s tobrin %-22s %s" % (name, perl, tobrin, compare(perl, tobrin)), flush=True)

        with concurrent.futures.ThreadPoolExecutor(options.jobs) as pool:
            for outcome in pool.map(run, [name for name in files if name not in ALONE]):
                note(*outcome)
        for name in files:
            if name in ALONE:
                note(*run(name))
    finally:
        driver.stop()
        servers[-1].stop()
        watch.stopping.set()

    table = {}
    failed = []
    results_path = options.results or os.path.join(options.work, "results.tsv")
    with open(results_path, "w") as out:
        out.write("file\tcategory\tverdict\tperl ok\tperl not ok\tperl complete\t"
                  "tobrin ok\ttobrin not ok\ttobrin complete\n")
        for name in files:
            perl, tobrin = results[name]
            verdict = compare(perl, tobrin)
            kind = category(site, name)
            row = table.setdefault(kind, {"files": 0, "same": 0, "worse": 0, "better": 0, "listed": 0})
            row["files"] += 1
            if name in reasons and verdict == "worse":
                row["listed"] += 1
            else:
                row[verdict] += 1
                if verdict == "worse":
                    failed.append(name)
            out.write("\t".join(str(v) for v in (name, kind, verdict, perl.ok, perl.not_ok, int(perl.complete),
                                                 tobrin.ok, tobrin.not_ok, int(tobrin.complete))) + "\n")

    print()
    print("%-10s %6s %6s %6s %6s %6s" % ("", "files", "same", "worse", "better", "listed"))
    for kind in ("ordinary", "runs-perl", "threads"):
        if kind in table:
            row = table[kind]
            print("%-10s %6d %6d %6d %6d %6d" % (kind, row["files"], row["same"], row["worse"], row["better"],
                                                 row["listed"]))
    for name in sorted(n for n in results if n in reasons and compare(*results[n]) == "worse"):
        print("listed: %s: %s" % (name, reasons[name]))
    for name in failed:
        perl, tobrin = results[name]
        print("worse: %s: perl.exe %s, tobrin %s" % (name, perl, tobrin))
    if died_during:
        print("the server died %d times, noticed at: %s" % (len(died_during), " ".join(died_during)))
    if watch.ended:
        print("%d servers started by test files (through $^X) were ended" % watch.ended)
    print("%d files in %.0f s with %d jobs; results in %s" % (len(files), time.time() - started, options.jobs,
                                                               results_path))
    return 1 if options.check and failed else 0


if __name__ == "__main__":
    sys.exit(main())
