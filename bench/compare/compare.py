#!/usr/bin/env python3
"""One comparison run: the same Perl scripts through every way of running them
that this machine has, with wrk, in one run (called by bench/compare/run.sh).

Fronts: Tobrin in its default mode (a fresh interpreter per request, in one
serving process and in three behind one supervisor, --processes 3), Tobrin
in warm mode (a clone of a parent that preloaded CGI.pm), perl.exe as CGI
through the same server (--cgi), and native peers with Linux perl: nginx with
fcgiwrap (CGI), Apache 2 with mod_perl 2 under ModPerl::PerlRun and under
ModPerl::Registry. Scripts: examples/hello.pl, examples/form.pl (CGI.pm), a
1 MB multipart upload to examples/upload.pl, a 5 MB page. Connections: 1, 8,
16. Prints a table (requests/s, median and p99 latency, ratio to Tobrin's
default mode), the interpreter cycle of the script host beside it, each
front's memory, and writes results.json, table.txt and compare.png to OUT.
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from served_site import ServedSite, dist_file, windows_path  # noqa: E402
from process_tree import tree_rss_kb  # noqa: E402

SCRIPTS = [
    # name, URL path below the site, wrk script
    ("hello", "hello.pl", None),
    ("form", "form.pl?name=wrk&colour=red&colour=blue", None),
    ("upload 1 MB", "upload.pl", os.path.join(HERE, "upload.lua")),
    ("page 5 MB", "page5m.pl", None),
]
CONNECTIONS = [1, 8, 16]
BASELINE = "Tobrin default"
# The server's own default number of serving processes (--processes).
DEFAULT_PROCESSES = max(1, (os.cpu_count() or 1) // 2)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(url, seconds=60):
    deadline = time.monotonic() + seconds
    while True:
        try:
            urllib.request.urlopen(url, timeout=30).read()
            return
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.3)


# --- fronts -----------------------------------------------------------------

class TobrinFront:
    """tobrin-server under Wine: Tobrin.dll (default or warm mode) or perl.exe as CGI."""

    def __init__(self, name, site, settings=None, cgi=False, processes=None):
        self.name, self.site_dir, self.settings, self.cgi = name, site, settings, cgi
        self.processes = processes

    def start(self):
        args = ["--threads", "32"]
        if self.processes:
            args += ["--processes", str(self.processes)]
        if self.cgi:
            args += ["--cgi", ".pl=" + windows_path(dist_file("perl.exe"))]
        self.served = ServedSite(settings=self.settings, server_args=args, folders={"c": self.site_dir},
                                 map_module=not self.cgi).start()
        self.base = self.served.server.url + "/c/"
        wait_for(self.base + "hello.pl")

    def pid(self):
        return self.served.server.process.pid

    def rss(self):
        """The server's memory; with --processes the serving processes' too
        (Wine starts them apart, not as Linux children of the supervisor)."""
        pids = [self.pid()] + (self.served.server.serving_pids() if self.processes else [])
        return sum(tree_rss_kb(pid) for pid in pids)

    def stop(self):
        self.served.stop()


class NginxFcgiwrapFront:
    name = "nginx + fcgiwrap"

    def __init__(self, site, work):
        self.site_dir, self.work = site, os.path.join(work, "nginx")

    def start(self):
        os.makedirs(self.work)
        port, sock = free_port(), os.path.join(self.work, "fcgiwrap.sock")
        # A session of its own: fcgiwrap's children are ended with it.
        self.fcgiwrap = subprocess.Popen(["/usr/sbin/fcgiwrap", "-c", "16", "-s", "unix:" + sock],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=open(os.path.join(self.work, "fcgiwrap.log"), "w"),
                                         start_new_session=True)
        conf = os.path.join(self.work, "nginx.conf")
        with open(conf, "w") as f:
            f.write("""user root;
worker_processes 2;
daemon off;
pid %(w)s/nginx.pid;
error_log %(w)s/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_max_body_size 30m;
    client_body_temp_path %(w)s/body;
    fastcgi_temp_path %(w)s/fastcgi;
    proxy_temp_path %(w)s/proxy;
    uwsgi_temp_path %(w)s/uwsgi;
    scgi_temp_path %(w)s/scgi;
    server {
        listen 127.0.0.1:%(port)d;
        root %(site)s;
        location ~ \\.pl$ {
            include /etc/nginx/fastcgi_params;
            fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;
            fastcgi_pass unix:%(sock)s;
        }
    }
}
""" % {"w": self.work, "port": port, "site": self.site_dir, "sock": sock})
        self.nginx = subprocess.Popen(["nginx", "-c", conf, "-p", self.work], stdin=subprocess.DEVNULL,
                                      stderr=open(os.path.join(self.work, "nginx.log"), "w"),
                                      start_new_session=True)
        self.base = "http://127.0.0.1:%d/" % port
        wait_for(self.base + "hello.pl")

    def pid(self):
        return self.nginx.pid

    def rss(self):
        return tree_rss_kb(self.nginx.pid) + tree_rss_kb(self.fcgiwrap.pid)

    def stop(self):
        self.nginx.terminate()
        try:
            self.nginx.wait(30)
        except subprocess.TimeoutExpired:
            self.nginx.kill()
        os.killpg(self.fcgiwrap.pid, signal.SIGTERM)
        self.fcgiwrap.wait(30)


class ApacheModPerlFront:
    def __init__(self, handler, site, work):
        self.handler, self.site_dir = handler, site
        self.name = "Apache mod_perl " + handler.split("::")[1]
        self.work = os.path.join(work, "apache-" + handler.split("::")[1])

    def start(self):
        os.makedirs(self.work)
        port = free_port()
        modules = "/usr/lib/apache2/modules"
        conf = os.path.join(self.work, "httpd.conf")
        with open(conf, "w") as f:
            f.write("""ServerRoot %(w)s
PidFile %(w)s/httpd.pid
Listen 127.0.0.1:%(port)d
ServerName 127.0.0.1
LoadModule mpm_prefork_module %(m)s/mod_mpm_prefork.so
LoadModule authz_core_module %(m)s/mod_authz_core.so
LoadModule mime_module %(m)s/mod_mime.so
LoadModule perl_module %(m)s/mod_perl.so
User nobody
Group nogroup
StartServers 16
MinSpareServers 16
MaxSpareServers 32
MaxRequestWorkers 32
KeepAlive On
ErrorLog %(w)s/error.log
LogLevel warn
TypesConfig /etc/mime.types
LimitRequestBody 31457280
DocumentRoot %(site)s
<Directory %(site)s>
    Require all granted
    Options +ExecCGI
    <Files "*.pl">
        SetHandler perl-script
        PerlResponseHandler %(handler)s
        PerlOptions +ParseHeaders
    </Files>
</Directory>
""" % {"w": self.work, "port": port, "m": modules, "site": self.site_dir, "handler": self.handler})
        # A session of its own: Apache signals its whole process group when
        # it stops, which must not include this program.
        self.httpd = subprocess.Popen(["/usr/sbin/apache2", "-f", conf, "-DFOREGROUND"], stdin=subprocess.DEVNULL,
                                      stderr=open(os.path.join(self.work, "apache.log"), "w"),
                                      start_new_session=True)
        self.base = "http://127.0.0.1:%d/" % port
        wait_for(self.base + "hello.pl")

    def pid(self):
        return self.httpd.pid

    def stop(self):
        self.httpd.terminate()
        try:
            self.httpd.wait(30)
        except subprocess.TimeoutExpired:
            self.httpd.kill()


# --- wrk --------------------------------------------------------------------

def to_ms(text):
    value, unit = re.match(r"([\d.]+)(us|ms|s)", text).groups()
    return float(value) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]


def run_wrk(url, connections, seconds, lua):
    command = ["wrk", "-t", str(min(connections, 4)), "-c", str(connections), "-d", "%ds" % seconds,
               "--timeout", "30s", "--latency", url]
    if lua:
        command[1:1] = ["-s", lua]
    out = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                         timeout=seconds + 120).stdout
    result = {"rps": 0.0, "median_ms": None, "p99_ms": None, "errors": 0, "requests": 0}
    match = re.search(r"Requests/sec:\s+([\d.]+)", out)
    if match:
        result["rps"] = float(match.group(1))
    for label, key in (("50%", "median_ms"), ("99%", "p99_ms")):
        match = re.search(r"^\s+%s\s+(\S+)" % re.escape(label), out, re.M)
        if match:
            result[key] = to_ms(match.group(1))
    match = re.search(r"(\d+) requests in", out)
    if match:
        result["requests"] = int(match.group(1))
    match = re.search(r"Non-2xx or 3xx responses: (\d+)", out)
    if match:
        result["errors"] += int(match.group(1))
    match = re.search(r"Socket errors: connect (\d+), read \d+, write (\d+), timeout (\d+)", out)
    if match:
        result["errors"] += sum(int(n) for n in match.groups())
    return result


def check_front(front):
    """Each script answers right before it is measured."""
    for name, path, lua in SCRIPTS:
        if lua:
            continue
        body = urllib.request.urlopen(front.base + path, timeout=60).read()
        wanted = {"hello": b"Hello", "form": b"Hello, wrk!", "page 5 MB": None}[name]
        if wanted and wanted not in body:
            raise RuntimeError("%s: %s answered %r" % (front.name, path, body[:200]))
        if name == "page 5 MB" and len(body) != 5 * 1024 * 1024:
            raise RuntimeError("%s: the 5 MB page has %d bytes" % (front.name, len(body)))


# --- the script host's own cycle (the limit) --------------------------------

def host_cycle(site):
    """Median ms of one RunScript cycle of hello.pl and form.pl in the script
    host bench, or {} when it is not built."""
    bench = os.path.join(ROOT, "bench", "ScriptHost", "run.sh")
    figures = {}
    for name, script in (("hello", "hello.pl"), ("form", "form.pl")):
        try:
            out = subprocess.run([bench, "script", windows_path(os.path.join(site, script)), "200"],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600).stdout
        except (OSError, subprocess.TimeoutExpired):
            continue
        match = re.search(r"RunScript ([\d.]+) ms", out)
        if match:
            figures[name] = float(match.group(1))
    return figures


# --- report -----------------------------------------------------------------

def report(results, memory, cycle, seconds, out_dir):
    lines = ["%d s per run, %d cores, %s" % (seconds, os.cpu_count(), time.strftime("%Y-%m-%d")),
             "%-26s %-12s %5s %10s %10s %10s %8s %7s" % ("front", "script", "conns", "requests/s", "median ms",
                                                       "p99 ms", "x default", "errors")]
    fronts = list(dict.fromkeys(r["front"] for r in results))
    for script, _, _ in SCRIPTS:
        for connections in CONNECTIONS:
            base = next((r["rps"] for r in results if r["front"] == BASELINE and r["script"] == script
                         and r["connections"] == connections), 0)
            for front in fronts:
                for r in results:
                    if (r["front"], r["script"], r["connections"]) != (front, script, connections):
                        continue
                    ratio = "%.2f" % (r["rps"] / base) if base else "-"
                    lines.append("%-26s %-12s %5d %10.1f %10s %10s %8s %7d" % (
                        front, script, connections, r["rps"],
                        "%.1f" % r["median_ms"] if r["median_ms"] is not None else "-",
                        "%.1f" % r["p99_ms"] if r["p99_ms"] is not None else "-", ratio, r["errors"]))
        lines.append("")
    if cycle:
        lines.append("script host cycle (one RunScript, one thread; the limit per core): " + ", ".join(
            "%s %.2f ms = %.0f requests/s" % (name, ms, 1000 / ms) for name, ms in cycle.items()))
    lines.append("memory after the runs (VmRSS of the server and its children): " +
                 ", ".join("%s %d MB" % (front, kb // 1024) for front, kb in memory.items()))
    text = "\n".join(lines) + "\n"
    print(text)
    with open(os.path.join(out_dir, "table.txt"), "w") as f:
        f.write(text)
    with open(os.path.join(out_dir, "results.json"), "w") as f:
        json.dump({"seconds": seconds, "cores": os.cpu_count(), "date": time.strftime("%Y-%m-%d"),
                   "results": results, "memory_kb": memory, "cycle_ms": cycle}, f, indent=1)
    plot(results, fronts, out_dir)


def plot(results, fronts, out_dir):
    """compare.png: requests/s per front and script at 8 connections, and
    the scaling of the form page over connections."""
    if not shutil.which("gnuplot"):
        print("(gnuplot is missing: no plot)")
        return
    bars = os.path.join(out_dir, "bars.dat")
    with open(bars, "w") as f:
        f.write("script " + " ".join('"%s"' % front for front in fronts) + "\n")
        for script, _, _ in SCRIPTS:
            row = ['"%s"' % script]
            for front in fronts:
                rps = next((r["rps"] for r in results if r["front"] == front and r["script"] == script
                            and r["connections"] == 8), 0)
                row.append("%.2f" % max(rps, 0.01))
            f.write(" ".join(row) + "\n")
    scaling = os.path.join(out_dir, "scaling.dat")
    with open(scaling, "w") as f:
        f.write("connections " + " ".join('"%s"' % front for front in fronts) + "\n")
        for connections in CONNECTIONS:
            row = [str(connections)]
            for front in fronts:
                rps = next((r["rps"] for r in results if r["front"] == front and r["script"] == "form"
                            and r["connections"] == connections), 0)
                row.append("%.2f" % max(rps, 0.01))
            f.write(" ".join(row) + "\n")
    script = """set terminal pngcairo size 1500,620 font ",10" noenhanced
set output "%(png)s"
set multiplot layout 1,2
set title "requests/s at 8 connections (log scale)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set logscale y
set yrange [0.5:*]
set grid ytics
set key top right font ",8"
set xtics nomirror
plot for [i=2:%(cols)d] "%(bars)s" using i:xtic(1) title columnheader(i)
unset logscale y
set title "form.pl (CGI.pm): requests/s over connections (log scale)"
set style data linespoints
set logscale y
set xlabel "connections"
set xtics (1, 8, 16)
set key top left font ",8"
plot for [i=2:%(cols)d] "%(scaling)s" using 1:i with linespoints lw 2 title columnheader(i)
unset multiplot
""" % {"png": os.path.join(out_dir, "compare.png"), "cols": len(fronts) + 1, "bars": bars,
       "scaling": scaling}
    gp = os.path.join(out_dir, "compare.gp")
    with open(gp, "w") as f:
        f.write(script)
    subprocess.run(["gnuplot", gp], check=True)
    print("plot: " + os.path.join(out_dir, "compare.png"))


# --- the run ----------------------------------------------------------------

def make_site(work):
    site = os.path.join(work, "site")
    os.makedirs(site)
    for name in ("hello.pl", "form.pl", "upload.pl"):
        shutil.copy(os.path.join(ROOT, "examples", name), site)
    shutil.copy(os.path.join(HERE, "site", "page5m.pl"), site)
    for name in os.listdir(site):
        os.chmod(os.path.join(site, name), 0o755)
    os.chmod(work, 0o755)
    os.chmod(site, 0o755)
    return site


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("seconds", nargs="?", type=int, default=5)
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "compare"))
    parser.add_argument("--only", help="run only the fronts whose names contain this text (or one of several, "
                        "separated by commas: --only 'processes,nginx')")
    options = parser.parse_args()
    os.makedirs(options.out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="tobrin-compare-")
    site = make_site(work)
    fronts = [
        TobrinFront(BASELINE, site),
        TobrinFront("Tobrin warm", site, settings={"PreloadModules": "CGI Digest::MD5"}),
        TobrinFront("Tobrin default, %d processes" % DEFAULT_PROCESSES, site, processes=DEFAULT_PROCESSES),
        TobrinFront("Tobrin warm, %d processes" % DEFAULT_PROCESSES, site,
                    settings={"PreloadModules": "CGI Digest::MD5"}, processes=DEFAULT_PROCESSES),
        TobrinFront("perl.exe CGI, same server", site, cgi=True),
        NginxFcgiwrapFront(site, work),
        ApacheModPerlFront("ModPerl::PerlRun", site, work),
        ApacheModPerlFront("ModPerl::Registry", site, work),
    ]
    if options.only:
        texts = [t for t in options.only.split(",") if t]
        fronts = [f for f in fronts if any(t in f.name for t in texts) or f.name == BASELINE]
    results, memory = [], {}
    try:
        for front in fronts:
            print("== %s" % front.name, flush=True)
            front.start()
            try:
                check_front(front)
                for script, path, lua in SCRIPTS:
                    run_wrk(front.base + path, 4, 1, lua)          # warm-up
                    for connections in CONNECTIONS:
                        r = run_wrk(front.base + path, connections, options.seconds, lua)
                        r.update(front=front.name, script=script, connections=connections)
                        print("   %-12s %3d conns: %8.1f requests/s, %d errors" % (script, connections, r["rps"],
                                                                                  r["errors"]), flush=True)
                        results.append(r)
                memory[front.name] = front.rss() if hasattr(front, "rss") else tree_rss_kb(front.pid())
            finally:
                front.stop()
        cycle = host_cycle(site)
        report(results, memory, cycle, options.seconds, options.out)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    main()
