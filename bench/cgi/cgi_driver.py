#!/usr/bin/env python3
"""An HTTP front that runs each Perl script as a perl.exe process of its own,
one per request, the classic CGI way: the request's CGI variables as the
process environment, the body on its standard input, its standard output
turned into the response (Status: and Location: read from its header lines).
It is the comparison point for the same scripts served inside the web server
by Tobrin.dll.

    cgi_driver.py --root DIR --perl PERL_EXE [--bind 127.0.0.1] [--port 0]

Prints "cgi-driver: listening on HOST:PORT" on standard error once it accepts
connections. Scripts are the files ending in .pl under --root; other paths
answer 404. perl.exe runs under Wine with the project's private prefix.
"""

import argparse
import os
import subprocess
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def wine_environment():
    """The environment of the project's Wine prefix, worked out once rather
    than by tools/wine-run on every process start."""
    out = subprocess.run(["bash", "-c", '. "$1/tools/wine-env.sh" && env -0', "_", ROOT],
                         check=True, stdout=subprocess.PIPE).stdout
    return dict(item.split("=", 1) for item in out.decode().split("\0") if "=" in item)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def parse_cgi_output(output):
    """(status, reason, header lines, body) of a CGI script's output."""
    for end in (b"\r\n\r\n", b"\n\n"):
        at = output.find(end)
        if at >= 0:
            head, body = output[:at], output[at + len(end):]
            break
    else:
        return 500, "No Header", [], b""
    status, reason, headers = 200, "OK", []
    for line in head.decode("latin-1").replace("\r\n", "\n").split("\n"):
        name, _, value = line.partition(":")
        if name.lower() == "status":
            code, _, text = value.strip().partition(" ")
            status, reason = int(code), text or "Status"
        else:
            headers.append((name.strip(), value.strip()))
            if name.lower() == "location" and status == 200:
                status, reason = 302, "Found"
    return status, reason, headers, body


class CgiHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "tobrin-cgi-driver"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.run_script()

    def do_POST(self):
        self.run_script()

    def run_script(self):
        url = urllib.parse.urlsplit(self.path)
        script_name = urllib.parse.unquote(url.path)
        script = os.path.normpath(os.path.join(self.server.root, script_name.lstrip("/")))
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if not script.startswith(self.server.root + os.sep) or not script.endswith(".pl") \
                or not os.path.isfile(script):
            return self.answer(404, "Not Found", [("Content-Type", "text/plain")], b"not found\n")
        env = dict(self.server.wine_env)
        env.update({
            "GATEWAY_INTERFACE": "CGI/1.1",
            "SERVER_SOFTWARE": self.server_version,
            "SERVER_NAME": self.server.server_address[0],
            "SERVER_PORT": str(self.server.server_address[1]),
            "SERVER_PROTOCOL": self.request_version,
            "REQUEST_METHOD": self.command,
            "SCRIPT_NAME": script_name,
            "PATH_INFO": script_name,
            "PATH_TRANSLATED": windows_path(script),
            "QUERY_STRING": url.query,
            "CONTENT_TYPE": self.headers.get("Content-Type", ""),
            "CONTENT_LENGTH": str(length),
            "REMOTE_ADDR": self.client_address[0],
            "REMOTE_PORT": str(self.client_address[1]),
        })
        for name, value in self.headers.items():
            env["HTTP_" + name.upper().replace("-", "_")] = value
        done = subprocess.run(["wine", self.server.perl, windows_path(script)], input=body,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              cwd=os.path.dirname(script), env=env)
        if done.stderr:
            sys.stderr.write(done.stderr.decode("latin-1"))
        self.answer(*parse_cgi_output(done.stdout))

    def answer(self, status, reason, headers, body):
        self.send_response(status, reason)
        for name, value in headers:
            if name.lower() not in ("content-length", "connection"):
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--perl", required=True, help="perl.exe (Linux path)")
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    options = parser.parse_args()
    server = ThreadingHTTPServer((options.bind, options.port), CgiHandler)
    server.daemon_threads = True
    server.root = os.path.abspath(options.root)
    server.perl = options.perl
    server.wine_env = wine_environment()
    host, port = server.server_address[:2]
    print("cgi-driver: listening on %s:%d" % (host, port), file=sys.stderr, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    server.server_close()


if __name__ == "__main__":
    main()
