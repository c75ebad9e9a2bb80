"""End-to-end tests of tobrin-server.exe under Wine, over loopback.

The server hosts the tests' own echo extension (EchoExtension.dll, mapped to
".echo"), which reports what it was given; static files come from a
temporary root whose parent holds a secret file that must never be served.
"""

import concurrent.futures
import os
import re
import resource
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from http_messages import MessageReader, read_to_end, trickle  # noqa: E402
from tobrin_server import ServerError, TobrinServer, dist_file, windows_path  # noqa: E402

SECRET = b"TOP-SECRET-4711"
SCRIPT_SOURCE = b"SCRIPT-SOURCE-0815"
PRELOAD = 48 * 1024
ERROR_INVALID_INDEX = 1413
ERROR_INVALID_PARAMETER = 87
ERROR_NO_TOKEN = 1008
WSAEADDRINUSE = 10048
# The start of every line of the server's own log: its local time.
LOG_LINE = r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d "


def echo_map():
    return ["--map", ".echo=" + windows_path(dist_file("tests", "EchoExtension.dll"))]


def fnv(data):
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return "%08x" % h


def make_site():
    """A temporary folder: site/ is the root, secret.txt lies beside it."""
    top = tempfile.mkdtemp(prefix="tobrin-server-test-")
    site = os.path.join(top, "site")
    os.makedirs(os.path.join(site, "sub"))
    os.makedirs(os.path.join(site, "empty"))
    with open(os.path.join(top, "secret.txt"), "wb") as f:
        f.write(SECRET)
    files = {
        "a.txt": b"hello static\n",
        "index.html": b"<h1>root index</h1>\n",
        "sub/index.html": b"<h1>sub index</h1>\n",
        "style.css": b"body{}\n",
        "data.bin": bytes(range(256)) * 800,
        # Run, it prints "ran"; its source is recognised by SCRIPT_SOURCE.
        "hello.pl": b"print \"Content-Type: text/plain\\n\\nran\\n\"; # " + SCRIPT_SOURCE + b"\n",
        "t.echo": b"the echo script file\n",
    }
    for name, data in files.items():
        with open(os.path.join(site, name), "wb") as f:
            f.write(data)
    return top, site, files


def exchange(port, data, timeout=20, shut=False):
    """Sends raw bytes, reads until the server closes. Returns the bytes."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        if shut:
            s.shutdown(socket.SHUT_WR)
        return read_to_end(s)


def parse_response(raw):
    """(status, headers with lower-case names, body) of one response."""
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ", 2)
    status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return status, headers, body


def request(port, method, target, headers=(), body=b"", version="HTTP/1.1"):
    lines = ["%s %s %s" % (method, target, version), "Host: 127.0.0.1:%d" % port, "Connection: close"]
    lines += ["%s: %s" % h for h in headers]
    if body:
        lines.append("Content-Length: %d" % len(body))
    raw = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body
    return parse_response(exchange(port, raw))


class Echo:
    """What the echo extension reported."""

    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body
        self.lines = body.decode("latin-1").splitlines()
        self.fields = {}
        for line in self.lines:
            for token in line.split(" "):
                key, eq, value = token.partition("=")
                if eq and key not in self.fields:
                    self.fields[key] = value

    def text(self, key):
        return bytes.fromhex(self.fields[key]).decode("latin-1")

    def line(self, prefix):
        for line in self.lines:
            if line.startswith(prefix):
                return line
        return None

    def var(self, name):
        """The variable's value, or ("error", code) / ("bad", detail)."""
        line = self.line("var %s " % name)
        if line is None:
            raise AssertionError("no var line for %s in %r" % (name, self.body))
        words = dict(w.partition("=")[::2] for w in line.split(" ")[2:])
        if "error" in words:
            return ("error", int(words["error"]))
        if words.get("contract") != "ok":
            return ("bad", line)
        return bytes.fromhex(words["hex"]).decode("latin-1")


def echo(port, query, path="/t.echo", method="GET", headers=(), body=b"", version="HTTP/1.1"):
    target = path + ("?" + query if query else "")
    return Echo(*request(port, method, target, headers, body, version))


class ServerCase(unittest.TestCase):
    """One server for the whole class, on a fresh site, with `server_args`."""

    server_args = []

    @classmethod
    def setUpClass(cls):
        cls.top, cls.site, cls.files = make_site()
        cls.log = os.path.join(cls.top, "access.log")
        cls.server = TobrinServer(root=cls.site, args=echo_map() + cls.server_args, access_log=cls.log).start()
        cls.port = cls.server.port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.top, ignore_errors=True)


class EchoExtensionTest(ServerCase):
    """ISAPI hosting: the control block, variables, body, support functions."""

    server_args = ["--threads", "4"]

    def test_control_block_members(self):
        root = windows_path(self.site)
        cases = [
            # (method, target, body, pathinfo, query, pathtranslated, contenttype)
            ("GET", "/t.echo", b"", "/t.echo", "", root + "\\t.echo", ""),
            ("GET", "/t.echo/extra/path?a=1&b", b"", "/t.echo/extra/path", "a=1&b", root + "\\t.echo\\extra\\path", ""),
            ("POST", "/sub/t.echo?x=%41", b"k=v", "/sub/t.echo", "x=%41", root + "\\sub\\t.echo",
             "application/x-www-form-urlencoded"),
            ("GET", "/sp%20ace/T.ECHO", b"", "/sp ace/T.ECHO", "", root + "\\sp ace\\T.ECHO", ""),
            ("PUT", "/a/./b/../t.echo", b"12345", "/a/t.echo", "", root + "\\a\\t.echo", "text/plain"),
        ]
        for method, target, body, pathinfo, query, translated, ctype in cases:
            headers = [("Content-Type", ctype)] if ctype else []
            status, hdrs, raw = request(self.port, method, target, headers, body)
            e = Echo(status, hdrs, raw)
            got = (e.status, e.text("method"), e.text("pathinfo"), e.text("query"), e.text("pathtranslated"),
                   e.text("contenttype"), e.fields.get("total"), e.fields.get("cbSize") == e.fields.get("sizeof"),
                   e.fields.get("status"), e.fields.get("dwVersion"))
            want = (200, method, pathinfo, query, translated, ctype, str(len(body)), True, "200", str(6 << 16))
            self.assertEqual(got, want, "%s %s" % (method, target))
        self.assertEqual(e.headers.get("x-echo"), "head")

    def test_server_variables(self):
        port = self.port
        headers = [("X-Multi", "one"), ("User-Agent", "tester/1"), ("X-Multi", "two"), ("Proxy", "http://evil:1"),
                   ("Content-Type", "text/plain"), ("Accept-Language", "de"), ("X_User", "forged"),
                   ("X-User", "real"), ("Only_Underscores", "forged")]
        names = ["SCRIPT_NAME", "URL", "PATH_INFO", "PATH_TRANSLATED", "QUERY_STRING", "REQUEST_METHOD",
                 "SERVER_PROTOCOL", "SERVER_SOFTWARE", "GATEWAY_INTERFACE", "SERVER_NAME", "SERVER_PORT",
                 "REMOTE_ADDR", "REMOTE_HOST", "REMOTE_USER", "AUTH_TYPE", "CONTENT_LENGTH", "CONTENT_TYPE",
                 "HTTPS", "SERVER_PORT_SECURE", "LOCAL_ADDR", "INSTANCE_ID", "APPL_PHYSICAL_PATH", "REMOTE_PORT",
                 "HTTP_X_MULTI", "HTTP_USER_AGENT", "HTTP_ACCEPT_LANGUAGE", "http_user_agent", "HTTP_PROXY",
                 "HTTP_NOT_SENT", "NO_SUCH_VARIABLE", "HTTP_X_USER", "HTTP_ONLY_UNDERSCORES", "ALL_HTTP", "ALL_RAW"]
        query = "&".join("var=" + n for n in names)
        e = echo(port, query, path="/dir/t.echo/more", method="POST", headers=headers, body=b"0123456789")
        root = windows_path(self.site)
        want = {
            "SCRIPT_NAME": "/dir/t.echo", "URL": "/dir/t.echo", "PATH_INFO": "/dir/t.echo/more",
            "PATH_TRANSLATED": root + "\\dir\\t.echo\\more", "QUERY_STRING": query, "REQUEST_METHOD": "POST",
            "SERVER_PROTOCOL": "HTTP/1.1", "SERVER_SOFTWARE": "Tobrin-Server/1.0", "GATEWAY_INTERFACE": "CGI/1.1",
            "SERVER_NAME": "127.0.0.1", "SERVER_PORT": str(port), "REMOTE_ADDR": "127.0.0.1",
            "REMOTE_HOST": "127.0.0.1", "REMOTE_USER": "", "AUTH_TYPE": "", "CONTENT_LENGTH": "10",
            "CONTENT_TYPE": "text/plain", "HTTPS": "off", "SERVER_PORT_SECURE": "0", "LOCAL_ADDR": "127.0.0.1",
            "INSTANCE_ID": "1", "APPL_PHYSICAL_PATH": root + "\\", "HTTP_X_MULTI": "one, two",
            "HTTP_USER_AGENT": "tester/1", "HTTP_ACCEPT_LANGUAGE": "de", "http_user_agent": "tester/1",
            "HTTP_PROXY": ("error", ERROR_INVALID_INDEX), "HTTP_NOT_SENT": ("error", ERROR_INVALID_INDEX),
            "NO_SUCH_VARIABLE": ("error", ERROR_INVALID_INDEX),
            # a header name with an underscore gives no variable, nor joins the one of its dashed twin
            "HTTP_X_USER": "real", "HTTP_ONLY_UNDERSCORES": ("error", ERROR_INVALID_INDEX),
        }
        for name, value in want.items():
            self.assertEqual(e.var(name), value, "variable %s" % name)
        self.assertTrue(e.var("REMOTE_PORT").isdigit(), e.var("REMOTE_PORT"))

        all_http = e.var("ALL_HTTP")
        self.assertTrue(all_http.endswith("\n"), repr(all_http))
        lines = all_http.split("\n")[:-1]
        self.assertIn("HTTP_X_MULTI:one, two", lines)
        self.assertIn("HTTP_USER_AGENT:tester/1", lines)
        self.assertIn("HTTP_CONTENT_LENGTH:10", lines)
        self.assertEqual(sum(l.startswith("HTTP_X_MULTI:") for l in lines), 1, all_http)
        self.assertFalse([l for l in lines if "PROXY" in l or "evil" in l], "Proxy header leaked: " + all_http)
        self.assertIn("HTTP_X_USER:real", lines)
        self.assertNotIn("forged", all_http)
        self.assertTrue(all(":" in l and l.startswith("HTTP_") for l in lines), all_http)
        self.assertIn("User-Agent: tester/1\r\n", e.var("ALL_RAW"))
        self.assertIn("X_User: forged\r\nX-User: real\r\nOnly_Underscores: forged\r\n", e.var("ALL_RAW"))

        # The request's own protocol.
        e = echo(port, "var=SERVER_PROTOCOL", version="HTTP/1.0")
        self.assertEqual(e.var("SERVER_PROTOCOL"), "HTTP/1.0")

    def test_body_preload_and_read_client(self):
        cases = [
            # (body size, ReadClient piece size)
            (0, 1000), (1, 1000), (PRELOAD - 1, 1000), (PRELOAD, 1000), (PRELOAD + 1, 1),
            (200000, 4096), (1000000, 65536), (300000, 7),
        ]
        for size, piece in cases:
            body = os.urandom(size)
            e = echo(self.port, "piece=%d&body=1" % piece, method="POST", body=body)
            line = e.line("body ")
            want = ("%d" % size, "%d" % min(size, PRELOAD), "length=%d fnv=%s" % (size, fnv(body)), "end", "after=0")
            got = (e.fields.get("total"), e.fields.get("available"), " ".join(line.split(" ")[1:3]),
                   line.split(" ")[4], line.split(" ")[5])
            self.assertEqual(got, want, "body of %d bytes read in pieces of %d: %s" % (size, piece, line))

    def test_chunked_body(self):
        cases = [
            [b"hello"],
            [b"a" * 10, b"b" * 30000, b"c" * 40000],  # more than the preload
            [os.urandom(100000)],
        ]
        for chunks in cases:
            data = b"".join(chunks)
            raw = (b"POST /t.echo?body=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n"
                   + b"".join(b"%x;ext=1\r\n%s\r\n" % (len(c), c) for c in chunks) + b"0\r\nTrailer: t\r\n\r\n")
            e = Echo(*parse_response(exchange(self.port, raw)))
            self.assertEqual((e.status, e.fields.get("total"), e.fields.get("available")),
                             (200, str(len(data)), str(min(len(data), PRELOAD))), "chunks %r" % [len(c) for c in chunks])
            self.assertIn("length=%d fnv=%s reads=" % (len(data), fnv(data)), e.line("body "))

    def test_curl_upload_with_expect_continue(self):
        data = os.urandom(3 * 1024 * 1024)
        path = os.path.join(self.top, "upload.bin")
        with open(path, "wb") as f:
            f.write(data)
        for extra in ([], ["-H", "Transfer-Encoding: chunked"]):
            out = subprocess.run(["curl", "-s", "-S", "--max-time", "60", "-H", "Expect: 100-continue",
                                  "--data-binary", "@" + path] + extra +
                                 [self.server.url + "/t.echo?piece=65536&body=1"],
                                 capture_output=True, check=True).stdout
            self.assertIn(b"length=%d fnv=%s" % (len(data), fnv(data).encode()), out, "curl %r" % extra)

    def test_support_functions(self):
        root = windows_path(self.site)
        cases = [
            # (URL given to HSE_REQ_MAP_URL_TO_PATH, physical path or error)
            ("/a/b.txt", root + "\\a\\b.txt"),
            ("/", root + "\\"),
            ("/sub/", root + "\\sub\\"),
            ("/x/../y", root + "\\y"),
            # the text is a decoded path: a "%" in it is a plain character
            ("/%41.txt", root + "\\%41.txt"),
            ("/%2e%2e/secret.txt", root + "\\%2e%2e\\secret.txt"),
            ("/a%2f..%2f..%2fsecret.txt", root + "\\a%2f..%2f..%2fsecret.txt"),
            ("/../secret.txt", ERROR_INVALID_PARAMETER),
            ("/a/../../secret.txt", ERROR_INVALID_PARAMETER),
            ("/a\\..\\..\\secret.txt", ERROR_INVALID_PARAMETER),
            ("/c:/windows", ERROR_INVALID_PARAMETER),
            ("/" + "d" * 300, ERROR_INVALID_PARAMETER),
        ]
        for url, want in cases:
            e = echo(self.port, "map=" + "".join("%%%02X" % b for b in url.encode()))
            line = e.line("map ")
            words = dict(w.partition("=")[::2] for w in line.split(" ")[2:])
            if isinstance(want, int):
                got = int(words.get("error", 0))
            else:
                got = bytes.fromhex(words.get("path", "")).decode("latin-1")
                self.assertEqual(words["size"], str(len(got) + 1), url)
            self.assertEqual(got, want, "HSE_REQ_MAP_URL_TO_PATH(%r)" % url)

        e = echo(self.port, "token=1&ssf=9999&ssf=%d" % 1002)
        self.assertEqual(e.line("token"), "token ok type=impersonation impersonate=ok")
        self.assertEqual(e.line("ssf 9999"), "ssf 9999 result=0 error=%d" % ERROR_INVALID_PARAMETER)
        self.assertEqual(e.line("ssf 1002"), "ssf 1002 result=0 error=%d" % ERROR_INVALID_PARAMETER)

        for how, status in (("1", 200), ("ex", 201)):
            e = echo(self.port, "header=" + how)
            self.assertEqual((e.status, e.headers.get("x-echo"), e.headers.get("content-type")),
                             (status, "head", "text/plain"), "HSE_REQ_SEND_RESPONSE_HEADER " + how)
            self.assertTrue(e.line("cbSize="), e.body)

        e = echo(self.port, "pending=1")
        self.assertEqual((e.status, e.lines[-1]), (200, "pending done"))

    def test_extension_response_framing(self):
        # HTTP/1.1 clients that keep their connection get a response without a
        # length in chunks and can ask again; others get "Connection: close"
        # and the end of the connection. HEAD responses have no body.
        cases = [
            # (method, how the extension sends its head, status, request version, its Connection header)
            ("GET", "", 200, "1.1", None), ("GET", "1", 200, "1.1", None), ("GET", "ex", 201, "1.1", None),
            ("GET", "lf", 200, "1.1", "keep-alive"),
            ("HEAD", "", 200, "1.1", None), ("HEAD", "1", 200, "1.1", None), ("HEAD", "ex", 201, "1.1", None),
            ("HEAD", "lf", 200, "1.1", None),
            ("GET", "", 200, "1.1", "close"), ("GET", "1", 200, "1.1", "Close"), ("HEAD", "ex", 201, "1.1", "close"),
            ("GET", "", 200, "1.0", None), ("GET", "ex", 201, "1.0", "keep-alive"), ("HEAD", "lf", 200, "1.0", None),
        ]
        for method, how, status, version, connection in cases:
            what = "%s with header=%s from an HTTP/%s client (Connection: %s)" % (method, how, version, connection)
            kept = version == "1.1" and connection in (None, "keep-alive")
            request = "%s /t.echo?header=%s&big=100000 HTTP/%s\r\nHost: x\r\n" % (method, how, version)
            if connection:
                request += "Connection: %s\r\n" % connection
            with MessageReader.connect(self.port) as reader:
                reader.send((request + "\r\n").encode())
                r = reader.read_response(head_only=method == "HEAD")
                self.assertEqual((r.status_line.split(" ")[:2], "X-Echo: head" in r.header_lines),
                                 (["HTTP/1.1", str(status)], True), what + ": %r" % r)
                self.assertEqual([l for l in r.header_lines if l.lower().startswith(("connection:", "transfer-"))],
                                 ["Transfer-Encoding: chunked", "Connection: keep-alive"] if kept
                                 else ["Connection: close"], what)
                if method == "GET":
                    self.assertEqual((r.framing, r.body.count(b"x" * 100000)), ("chunked" if kept else "close", 1),
                                     what)
                if kept:
                    reader.send(b"GET /t.echo?var=SERVER_PORT HTTP/1.1\r\nHost: x\r\n\r\n")
                    again = reader.read_response()
                    self.assertEqual((again.status, again.framing), (200, "chunked"), what + ", asked again")
                    self.assertIn(("var SERVER_PORT ").encode(), again.body, what + ", asked again")
                else:
                    self.assertTrue(reader.closed(), what + ": the connection stayed open")
        # A later minor version is served as HTTP/1.1, which the extension is told.
        e = echo(self.port, "var=SERVER_PROTOCOL", version="HTTP/1.7")
        self.assertEqual((e.status, e.var("SERVER_PROTOCOL")), (200, "HTTP/1.1"))

    def test_extension_output_not_held_while_it_waits(self):
        # The server gathers an extension's writes into few sends, but what
        # was written before the extension waits reaches the client while it
        # waits, in every framing.
        for version, connection in (("1.1", None), ("1.1", "close"), ("1.0", None)):
            what = "HTTP/%s client (Connection: %s)" % (version, connection)
            request = "GET /t.echo?header=1&pause=3000 HTTP/%s\r\nHost: x\r\n" % version
            if connection:
                request += "Connection: %s\r\n" % connection
            with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
                s.sendall((request + "\r\n").encode())
                data = b""
                while b"available=" not in data:
                    chunk = s.recv(65536)
                    self.assertTrue(chunk, what + ": closed after %r" % data)
                    data += chunk
                got_first = time.monotonic()
                while b"paused 3000" not in data:
                    chunk = s.recv(65536)
                    self.assertTrue(chunk, what + ": closed after %r" % data)
                    data += chunk
                waited = time.monotonic() - got_first
            self.assertGreater(waited, 1.5, what + ": the lines written before the pause came %.2f s before "
                               "the line after it, not while the extension waited" % waited)

    def test_pipelined_extension_requests(self):
        # Requests sent at once are answered in order on the one connection;
        # a body the extension does not read ends the connection after its
        # answer (whose head says so), so the bytes after it are never taken
        # for a request.
        requests = [
            (b"GET /t.echo?var=QUERY_STRING&n=1 HTTP/1.1\r\nHost: x\r\n\r\n", False),
            (b"HEAD /t.echo?header=1&n=2 HTTP/1.1\r\nHost: x\r\n\r\n", True),
            (b"POST /t.echo?body=1&piece=7&n=3 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", False),
            (b"GET /t.echo?big=300000&n=4 HTTP/1.1\r\nHost: x\r\n\r\n", False),
            (b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n", False),
            (b"POST /t.echo?n=6 HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\n"
             + b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n" + b"z" * (60000 - 34), False),
        ]
        with MessageReader.connect(self.port) as reader:
            reader.send(b"".join(r for r, _ in requests))
            answers = [reader.read_response(head_only=head) for _, head in requests]
            self.assertTrue(reader.closed(), "the connection stayed open after a body the extension did not read")
        self.assertEqual([a.status for a in answers], [200] * len(requests), answers)
        self.assertEqual([a.framing for a in answers], ["chunked", "none", "chunked", "chunked", "length", "close"],
                         answers)
        self.assertEqual(answers[-1].headers.get("connection"), "close", answers[-1])
        self.assertIn(b"var=QUERY_STRING&n=1".hex().encode(), answers[0].body)
        self.assertIn("body length=5 fnv=%s" % fnv(b"hello"), answers[2].body.decode())
        self.assertEqual(answers[3].body.count(b"x"), 300000)
        self.assertEqual(answers[4].body, self.files["a.txt"])

    def test_error_status_without_output(self):
        cases = [
            # (status the extension sets, status answered)
            (404, 404), (200, 500), (403, 403), (503, 503), (0, 500),
        ]
        for set_status, want in cases:
            status, headers, body = request(self.port, "GET", "/t.echo?status=%d" % set_status)
            self.assertEqual((status, int(headers.get("content-length", -1)) == len(body)), (want, True),
                             "extension set %d and wrote nothing" % set_status)
            self.assertIn(str(want).encode(), body)

    def test_many_concurrent_clients(self):
        def one(i):
            e = echo(self.port, "sleep=100&n=%d&var=QUERY_STRING" % i)
            return e.status, e.var("QUERY_STRING")

        with concurrent.futures.ThreadPoolExecutor(40) as pool:
            results = list(pool.map(one, range(120)))
        for i, (status, query) in enumerate(results):
            self.assertEqual((status, query), (200, "sleep=100&n=%d&var=QUERY_STRING" % i), "client %d" % i)

    def test_client_disconnects_mid_response(self):
        for _ in range(3):
            with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
                s.sendall(b"GET /t.echo?big=200000000 HTTP/1.1\r\nHost: x\r\n\r\n")
                got = 0
                while got < 300000:
                    got += len(s.recv(65536))
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        self.assertTrue(self.server.wait_for_output("echo: WriteClient failed after", 30), self.server.stderr())
        e = echo(self.port, "var=SERVER_PORT")
        self.assertEqual((e.status, e.var("SERVER_PORT")), (200, str(self.port)))

    def test_access_log(self):
        marker = "logcheck%d" % time.monotonic_ns()
        status, _, body = request(self.port, "GET", "/a.txt?" + marker)
        self.assertEqual(status, 200)
        request(self.port, "GET", "/t.echo?status=404&" + marker)
        e = echo(self.port, "var=URL&" + marker)
        echo_body = len(e.body)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            lines = [l for l in self.server.access_log().splitlines() if marker in l]
            if len(lines) == 3:
                break
            time.sleep(0.1)
        self.assertEqual(len(lines), 3, self.server.access_log())
        for line, (req, status, size) in zip(lines, [
                ("GET /a.txt?%s HTTP/1.1" % marker, 200, len(self.files["a.txt"])),
                ("GET /t.echo?status=404&%s HTTP/1.1" % marker, 404, None),
                ("GET /t.echo?var=URL&%s HTTP/1.1" % marker, 200, echo_body)]):
            host, rest = line.split(" - - [", 1)
            stamp, rest = rest.split("] ", 1)
            self.assertEqual(host, "127.0.0.1", line)
            self.assertRegex(stamp, r"^\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}$", line)
            self.assertTrue(rest.startswith('"%s" %d ' % (req, status)), line)
            if size is not None:
                self.assertEqual(rest.rsplit(" ", 1)[1], str(size), line)


class StaticFileTest(ServerCase):
    """Static files, persistent connections, traversal and bad input."""

    server_args = ["--max-body", "100000", "--timeout", "2"]

    def test_static_files(self):
        cases = [
            # (method, target, status, content type, body)
            ("GET", "/a.txt", 200, "text/plain", self.files["a.txt"]),
            ("GET", "/A.TXT", 200, "text/plain", self.files["a.txt"]),
            ("GET", "/style.css", 200, "text/css", self.files["style.css"]),
            ("GET", "/data.bin", 200, "application/octet-stream", self.files["data.bin"]),
            ("GET", "/", 200, "text/html", self.files["index.html"]),
            ("GET", "/sub/", 200, "text/html", self.files["sub/index.html"]),
            ("GET", "/%61.txt?q=1", 200, "text/plain", self.files["a.txt"]),
            ("HEAD", "/a.txt", 200, "text/plain", b""),
            ("GET", "/missing.txt", 404, "text/html", None),
            ("GET", "/empty/", 404, "text/html", None),
            ("GET", "/a.txt/", 404, "text/html", None),
            ("POST", "/a.txt", 405, "text/html", None),
            ("DELETE", "/a.txt", 405, "text/html", None),
            ("OPTIONS", "/", 405, "text/html", None),
        ]
        for method, target, status, ctype, body in cases:
            got_status, headers, got_body = request(self.port, method, target, body=b"x" if method == "POST" else b"")
            self.assertEqual((got_status, headers.get("content-type")), (status, ctype), "%s %s" % (method, target))
            if body is not None:
                self.assertEqual(got_body, body, "%s %s" % (method, target))
            if method != "HEAD":
                self.assertEqual(int(headers["content-length"]), len(got_body), "%s %s" % (method, target))
            if status == 405:
                self.assertEqual(headers.get("allow"), "GET, HEAD")
        # "OPTIONS *" asks about the server itself: the methods, no content,
        # and the connection stays.
        with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
            s.sendall(b"OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\nGET /a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            raw = read_to_end(s)
        status, headers, body = parse_response(raw)
        self.assertEqual((status, headers.get("allow"), headers.get("content-length"), headers.get("connection")),
                         (200, "GET, HEAD, POST, OPTIONS", "0", "keep-alive"), raw)
        self.assertTrue(raw.endswith(self.files["a.txt"]), "the request after OPTIONS *: %r" % raw)
        status, headers, _ = request(self.port, "HEAD", "/data.bin")
        self.assertEqual(headers["content-length"], str(len(self.files["data.bin"])))
        status, headers, _ = request(self.port, "GET", "/sub?x=1")
        self.assertEqual((status, headers.get("location")), (301, "/sub/?x=1"))

    def test_curl_fetches_static_file(self):
        out = subprocess.run(["curl", "-s", "-S", "--max-time", "30", "-w", "\n%{http_code} %{content_type}",
                              self.server.url + "/data.bin", self.server.url + "/a.txt"],
                             capture_output=True, check=True).stdout
        self.assertEqual(out, self.files["data.bin"] + b"\n200 application/octet-stream" +
                         self.files["a.txt"] + b"\n200 text/plain")

    def test_persistent_and_pipelined_requests(self):
        one = b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n"
        with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
            for n in (1, 3):  # one after another on the same connection, then three at once
                s.sendall(one * n)
                data = b""
                while data.count(self.files["a.txt"]) < n:
                    chunk = s.recv(65536)
                    self.assertTrue(chunk, "connection closed after %r" % data)
                    data += chunk
                self.assertEqual(data.count(b"HTTP/1.1 200 OK\r\n"), n)
                self.assertEqual(data.count(b"Connection: keep-alive\r\n"), n)
        # A client that half-closes after its request gets the answer and the
        # end of the connection, not the idle time-out's 408 that a connection
        # kept open would get.
        raw = exchange(self.port, one, shut=True)
        self.assertEqual((raw.count(b"200 OK"), b"408" in raw), (1, False), raw)
        # A body the static files do not read ends the connection, and the answer says so.
        raw = exchange(self.port, b"POST /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\nx")
        self.assertEqual((parse_response(raw)[0], parse_response(raw)[1].get("connection")), (405, "close"), raw)
        # HTTP/1.0 without keep-alive is closed after the answer.
        raw = exchange(self.port, b"GET /a.txt HTTP/1.0\r\n\r\n")
        self.assertTrue(raw.startswith(b"HTTP/1.1 200 OK") and b"Connection: close" in raw, raw)

    def test_requests_that_follow_around_the_workers_wait(self):
        # A worker waits a few milliseconds for a kept-alive connection's next
        # request, reading as it waits, then hands the connection to the
        # poller. Requests, and halves of one, that arrive before, at and
        # after the end of that wait are each answered once and whole.
        first, rest = b"GET /a.txt HTTP/1.1\r\nHo", b"st: x\r\n\r\n"
        with MessageReader.connect(self.port, timeout=20) as client:
            for pause_ms in (0, 1, 3, 6, 9, 10, 11, 14, 20, 40):
                time.sleep(pause_ms / 1000)
                client.send(first)
                time.sleep(pause_ms / 1000)
                client.send(rest)
                answer = client.read_response()
                self.assertEqual((answer.status, answer.body), (200, self.files["a.txt"]),
                                 "after pauses of %d ms" % pause_ms)
            self.assertEqual(client.buffer, b"", "more than one answer to a request")

    def test_bad_input(self):
        long_header = b"X-Long: " + b"h" * 17000 + b"\r\n"
        cases = [
            # (raw request, expected status)
            (b"GARBAGE\r\n\r\n", 400),
            (b"GET\r\n\r\n", 400),
            (b"GET /a.txt HTTP/9\r\n\r\n", 400),
            (b"GET /a.txt HTTP/1.1\r\nNo colon here\r\n\r\n", 400),
            (b"GET /a.txt HTTP/1.1\r\nBad Name: x\r\n\r\n", 400),
            (b"GET /a.txt HTTP/1.1\r\nHost: x\r\n" + long_header + b"\r\n", 431),
            (b"GET /" + b"u" * 9000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", 414),
            (b"GET /" + b"u" * 20000 + b" HTTP/1.1\r\nHost: x\r\n\r\n", 414),
            # past Windows' path limit below the root, for a static file and a script alike
            (b"GET /" + b"d" * 255 + b"/a.txt HTTP/1.1\r\nHost: x\r\n\r\n", 414),
            (b"GET /" + b"d" * 255 + b"/t.echo HTTP/1.1\r\nHost: x\r\n\r\n", 414),
            (b"GET /t.echo/" + b"i" * 255 + b" HTTP/1.1\r\nHost: x\r\n\r\n", 414),
            (b"POST /t.echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100001\r\n\r\n", 413),
            (b"POST /a.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n", 400),
            (b"POST /t.echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello", 400),
            (b"POST /t.echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400),
            (b"POST /t.echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 501),
            (b"POST /t.echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501),
            (b"POST /t.echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"
             b"0\r\n\r\n", 501),
            (b"POST /t.echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
             b"0\r\n\r\n", 400),
            (b"POST /t.echo?body=1 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
             b"10000\r\n" + b"c" * 65536 + b"\r\n" + b"10000\r\n" + b"c" * 65536 + b"\r\n0\r\n\r\n", 413),
            (b"GET /a.txt HTTP/1.1\r\nHost: x\r\nExpect: something-else\r\n\r\n", 417),
            (b"CONNECT 127.0.0.1:22 HTTP/1.1\r\nHost: x\r\n\r\n", 400),
            # methods this server does not implement, against lines that are no request
            (b"BREW /a.txt HTTP/1.1\r\nHost: x\r\n\r\n", 501),
            (b"BREW /t.echo HTTP/1.1\r\nHost: x\r\n\r\n", 501),
            (b"get /a.txt HTTP/1.1\r\nHost: x\r\n\r\n", 501),
            (b"BR(EW /a.txt HTTP/1.1\r\nHost: x\r\n\r\n", 400),
            (b"BREW /a.txt FTP/1.1\r\nHost: x\r\n\r\n", 400),
            # versions: 1.x only; the 0.9 form has no version
            (b"GET /a.txt HTTP/2.0\r\nHost: x\r\n\r\n", 505),
            (b"GET /t.echo HTTP/9.9\r\nHost: x\r\n\r\n", 505),
            (b"GET /a.txt HTTP/0.9\r\nHost: x\r\n\r\n", 400),
            (b"GET /a.txt\r\n\r\n", 400),
            (b"GET /t.echo\r\nHost: x\r\n\r\n", 400),
            # Host: required in 1.1, once, well formed
            (b"GET /a.txt HTTP/1.1\r\n\r\n", 400),
            (b"GET /t.echo HTTP/1.1\r\nConnection: close\r\n\r\n", 400),
            (b"GET /a.txt HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400),
            (b"GET /a.txt HTTP/1.0\r\nHost: x\r\nHost: x\r\n\r\n", 400),
            (b"GET /a.txt HTTP/1.1\r\nHost: a b\r\n\r\n", 400),
            (b"GET /a.txt HTTP/1.1\r\nHost: x/y\r\n\r\n", 400),
            (b"GET /a.txt HTTP/1.1\r\nHost: x:port\r\n\r\n", 400),
            (b"GET /a.txt HTTP/1.1\r\nHost: [::1\r\n\r\n", 400),
            (b"GET /a.txt HTTP/1.1\r\nHost: user@x\r\n\r\n", 400),
            (b"GET a.txt HTTP/1.1\r\nHost: x\r\n\r\n", 400),
            # the asterisk form is for OPTIONS only
            (b"GET * HTTP/1.1\r\nHost: x\r\n\r\n", 400),
            (b"POST * HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 400),
            # device names, also with the ANSI code page's superscript digits
            (b"GET /COM%B9 HTTP/1.1\r\nHost: x\r\n\r\n", 400),
            (b"GET /lpt%B2.txt HTTP/1.1\r\nHost: x\r\n\r\n", 400),
            (b"GET /sub/com%b3.echo HTTP/1.1\r\nHost: x\r\n\r\n", 400),
            (b"GET /a%zz.txt HTTP/1.1\r\nHost: x\r\n\r\n", 400),
        ]
        for raw, want in cases:
            response = exchange(self.port, raw)
            status, headers, _ = parse_response(response)
            self.assertEqual(status, want, "%r... answered %r" % (raw[:60], response[:100]))
            self.assertEqual(headers.get("connection"), "close", raw[:60])
        self.assertEqual(request(self.port, "GET", "/a.txt")[0], 200, "server stopped serving")

    def test_framing_headers_are_read_one_way(self):
        """The body is delimited as a proxy in front would delimit it, or the
        request is refused: no byte of a body is read as a further request."""
        post = b"POST /t.echo?body=1 HTTP/1.1\r\nHost: x\r\n"
        chunks = b"5\r\nhello\r\n0\r\n\r\n"
        cases = [
            # (framing headers and body, status, the body the extension got)
            (b"Transfer-Encoding: chunked\r\n\r\n" + chunks, 200, b"hello"),
            (b"Transfer-Encoding: chunked\t\r\n\r\n" + chunks, 200, b"hello"),
            (b"Transfer-Encoding: \tChunked \r\n\r\n" + chunks, 200, b"hello"),
            (b"Transfer-Encoding: chunked,\r\n\r\n" + chunks, 200, b"hello"),
            (b"Transfer-Encoding: chunked\r\n\r\n5;name=\"a b\";x\r\nhello\r\n0\r\nT: 1\r\n\r\n", 200, b"hello"),
            # folded framing lines
            (b"Transfer-Encoding:\r\n chunked\r\n\r\n" + chunks, 400, None),
            (b"Transfer-Encoding: chunked\r\n\t, chunked\r\n\r\n" + chunks, 400, None),
            (b"Content-Length:\r\n 5\r\n\r\nhello", 400, None),
            # codings other than exactly chunked
            (b"Transfer-Encoding: chunked;x=1\r\n\r\n" + chunks, 501, None),
            (b"Transfer-Encoding: chunked, gzip\r\n\r\n" + chunks, 501, None),
            (b"Transfer-Encoding: ,\r\n\r\n" + chunks, 400, None),
            (b"Transfer-Encoding: chunked\t\r\nContent-Length: 22\r\n\r\n" + chunks, 400, None),
            # chunk lines: bare LF, sizes that are no size
            (b"Transfer-Encoding: chunked\r\n\r\n5;a\nb\r\nhello\r\n0\r\n\r\n", 400, None),
            (b"Transfer-Encoding: chunked\r\n\r\n5\nhello\r\n0\r\n\r\n", 400, None),
            (b"Transfer-Encoding: chunked\r\n\r\n5\r\nhello\n0\r\n\r\n", 400, None),
            (b"Transfer-Encoding: chunked\r\n\r\n5 6\r\nhello\r\n0\r\n\r\n", 400, None),
            (b"Transfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n\r\n", 400, None),
            (b"Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n T: 1\r\n\r\n", 400, None),
            (b"Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nT: 1\n\r\n", 400, None),
        ]
        after = b"GET /a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"
        for framing, status, body in cases:
            raw = exchange(self.port, post + framing + after)
            what = "%r: %r" % (framing, raw[:300])
            self.assertEqual(parse_response(raw)[0], status, what)
            if body is None:
                self.assertEqual(raw.count(b"HTTP/1.1 "), 1, "a refused request ends its connection: " + what)
                continue
            self.assertIn(b"length=%d fnv=%s " % (len(body), fnv(body).encode()), raw, what)
            self.assertTrue(raw.endswith(self.files["a.txt"]), "the request after the body: " + what)

        # A chunk larger than --max-body is refused as soon as its size line
        # is in, before any of its data.
        with socket.create_connection(("127.0.0.1", self.port), timeout=20) as s:
            s.sendall(post + b"Transfer-Encoding: chunked\r\n\r\n10\r\n" + b"d" * 16 + b"\r\n186a0\r\n")
            raw = read_to_end(s)
        self.assertEqual(parse_response(raw)[0], 413, raw[:200])

    def test_traversal_is_refused(self):
        targets = [
            "/../secret.txt", "/..%2fsecret.txt", "/%2e%2e/secret.txt", "/%2E%2E/secret.txt", "/sub/../../secret.txt",
            "/sub/%2e%2e/%2e%2e/secret.txt", "/..\\secret.txt", "/%5c..%5csecret.txt", "/sub%5c..%5c..%5csecret.txt",
            "/a.txt%00.html", "/%00/../secret.txt", "/sub%2f..%2f..%2fsecret.txt", "/%252e%252e/secret.txt",
            "/..%c0%afsecret.txt", "/Z:/" + self.top.strip("/") + "/secret.txt", "//" + self.top.strip("/") + "/secret.txt",
            "/z:%5c" + self.top.strip("/").replace("/", "%5c") + "%5csecret.txt",
            "/../" + os.path.basename(self.site) + "/../secret.txt", "/.../secret.txt", "/....//secret.txt",
            # names Windows would read as another file: the script's source, a device
            "/hello.pl.", "/hello.pl%20", "/hello.pl::$DATA", "/hello.pl%3a%3a$DATA", "/con", "/sub/nul.txt",
            "/aux", "/COM1", "/lpt1.txt", "/a.txt:stream",
        ]
        for target in targets:
            for method in ("GET", "POST"):
                raw = exchange(self.port, ("%s %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" %
                                           (method, target)).encode("latin-1"))
                status, _, body = parse_response(raw)
                self.assertIn(status, (400, 404, 405), "%s %s answered %r" % (method, target, raw[:200]))
                self.assertNotIn(SECRET, raw, "%s %s leaked the secret" % (method, target))
                self.assertNotIn(SCRIPT_SOURCE, raw, "%s %s leaked a script" % (method, target))
        self.assertEqual(request(self.port, "GET", "/a.txt")[0], 200, "server stopped serving")

    def test_idle_client_gets_408(self):
        cases = [b"", b"GET /a.txt HTTP/1.1\r\nHost: x\r\n",
                 b"POST /t.echo?body=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"]
        for sent in cases:
            start = time.monotonic()
            raw = exchange(self.port, sent, timeout=30)
            took = time.monotonic() - start
            self.assertEqual(parse_response(raw)[0], 408, "after sending %r: %r" % (sent, raw[:100]))
            self.assertGreater(took, 1.5, "answered 408 before the time-out")
        # An idle keep-alive connection is closed at the time-out, without a
        # 408 nobody asked for; one that began its next request gets the 408.
        for after, timeout in ((b"", False), (b"GET /a.txt HTTP/1.1\r\n", True)):
            with socket.create_connection(("127.0.0.1", self.port), timeout=30) as s:
                s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\n\r\n" + after)
                data = read_to_end(s)
            self.assertEqual((data.startswith(b"HTTP/1.1 200 OK"), data.count(b"HTTP/1.1 "), b"408" in data),
                             (True, 1 + timeout, timeout), data)

    def test_read_client_fails_when_the_client_stalls_or_leaves(self):
        head = b"POST /t.echo?body=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n"
        cases = [
            # (how the client stops after 60000 body bytes, ReadClient's last error)
            ("stalls", 10060),   # WSAETIMEDOUT after --timeout
            ("half-closes", 10054),  # WSAECONNRESET: the body ended early
        ]
        for how, error in cases:
            with socket.create_connection(("127.0.0.1", self.port), timeout=30) as s:
                s.sendall(head + b"b" * 60000)
                if how == "half-closes":
                    s.shutdown(socket.SHUT_WR)
                data = read_to_end(s)
            e = Echo(*parse_response(data))
            self.assertEqual((e.status, e.fields.get("available")), (200, str(PRELOAD)), how)
            self.assertIn("length=60000 ", e.line("body "), how)
            self.assertIn(" error=%d " % error, e.line("body "), how)
        self.assertEqual(request(self.port, "GET", "/a.txt")[0], 200, "server stopped serving")


class ServedFilesTest(unittest.TestCase):
    """What the server serves: the root it is given, nothing of its own or
    an extension's, and no link that leads out of the root unless told to."""

    def setUp(self):
        self.top, self.site, self.files = make_site()
        outside = os.path.join(self.top, "outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "secret.txt"), "wb") as f:
            f.write(SECRET)
        with open(os.path.join(outside, "run.echo"), "wb") as f:
            f.write(b"a script outside the root\n")
        links = {"link.txt": os.path.join(outside, "secret.txt"), "dirlink": outside,
                 "linked.echo": os.path.join(outside, "run.echo"), "inlink.txt": os.path.join(self.site, "a.txt"),
                 "server.exe": dist_file("tobrin-server.exe"), "distlink": dist_file()}
        for name, target in links.items():
            os.symlink(target, os.path.join(self.site, name))
        # An install folder inside the root: its extension, modules and log.
        self.own = os.path.join(self.site, "install")
        os.makedirs(os.path.join(self.own, "lib"))
        shutil.copy(dist_file("tests", "EchoExtension.dll"), self.own)
        for name in ("Tobrin-Err.log", "lib/CGI.pm"):
            with open(os.path.join(self.own, name), "wb") as f:
                f.write(SECRET)

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def test_a_root_is_required_and_is_no_folder_of_the_server(self):
        for root, text in ((None, "--root is required"), (dist_file(), "holds the server's own files")):
            with self.assertRaises(ServerError, msg=str(root)) as caught:
                TobrinServer(root=root, args=echo_map()).start()
            self.assertIn(text, str(caught.exception))

    def test_links_out_of_the_root_and_own_files_are_not_served(self):
        own_map = ["--map", ".echo=" + windows_path(os.path.join(self.own, "EchoExtension.dll"))]
        cases = [
            # (target, status by default, status with --follow-links)
            ("/a.txt", 200, 200),
            ("/inlink.txt", 200, 200),
            ("/t.echo", 200, 200),
            ("/link.txt", 404, 200),
            ("/dirlink/secret.txt", 404, 200),
            ("/dirlink/", 404, 404),    # a folder without an index
            ("/linked.echo", 404, 200),
            # the server's and the extension's own files, by any name
            ("/server.exe", 404, 404),
            ("/distlink/Tobrin.dll", 404, 404),
            ("/distlink/lib/strict.pm", 404, 404),
            ("/install/EchoExtension.dll", 404, 404),
            ("/INSTALL/tobrin-err.log", 404, 404),
            ("/install/lib/CGI.pm", 404, 404),
            ("/install/", 404, 404),
        ]
        for follow in (False, True):
            args = own_map + (["--follow-links"] if follow else [])
            with TobrinServer(root=self.site, args=args) as server:
                for target, plain, followed in cases:
                    status, _, body = request(server.port, "GET", target)
                    self.assertEqual(status, followed if follow else plain, "%s, --follow-links %s" % (target, follow))
                    if status != 200 or target in ("/a.txt", "/inlink.txt", "/t.echo", "/linked.echo"):
                        self.assertNotIn(SECRET, body, target)

    def test_a_site_inside_the_install_folder_is_served(self):
        """A root below the extension's folder is the site's own: it is served,
        the rest of that folder is not."""
        root = os.path.join(self.own, "site")
        os.makedirs(root)
        with open(os.path.join(root, "page.txt"), "wb") as f:
            f.write(b"page\n")
        os.symlink(os.path.join(self.own, "lib", "CGI.pm"), os.path.join(root, "cgi.txt"))
        own_map = ["--map", ".echo=" + windows_path(os.path.join(self.own, "EchoExtension.dll"))]
        with TobrinServer(root=root, args=own_map + ["--follow-links"]) as server:
            self.assertEqual([request(server.port, "GET", t)[0] for t in ("/page.txt", "/cgi.txt", "/x.echo")],
                             [200, 404, 200])


class LifecycleTest(unittest.TestCase):
    """Loading and unloading extensions, shut-down, the impersonation switch."""

    def setUp(self):
        self.top, self.site, self.files = make_site()

    def tearDown(self):
        shutil.rmtree(self.top, ignore_errors=True)

    def refused_start(self, args):
        """The standard error and exit code of a server that must not start."""
        server = TobrinServer(root=self.site, args=args)
        with self.assertRaises(ServerError):
            server.start()
        self.assertNotIn("listening on", server.stderr())
        return server.stderr(), server.process.returncode

    def test_a_map_to_an_extension_that_cannot_load_refuses_to_start(self):
        refusing = windows_path(dist_file("tests", "RefusingExtension.dll"))
        missing = windows_path(os.path.join(self.top, "NoSuch.dll"))
        cases = [
            (".bad", refusing, "GetExtensionVersion answered FALSE"),
            (".gone", missing, "cannot load: "),
            (".pl", missing, "cannot load: "),
        ]
        for extension, path, reason in cases:
            with self.subTest(extension):
                err, code = self.refused_start(echo_map() + ["--map", extension + "=" + path])
                self.assertEqual(code, 1, err)
                self.assertRegex(err, LOG_LINE + re.escape("[error] tobrin-server: not starting: --map %s=%s: %s"
                                                           % (extension, path, reason)))
                self.assertNotIn("must not be called", err)

    def test_a_port_in_use_says_so(self):
        with TobrinServer(root=self.site) as first:
            err, code = self.refused_start(["--port", str(first.port)])
            self.assertEqual(code, 1, err)
            self.assertIn("[error] tobrin-server: cannot listen on 127.0.0.1:%d: address already in use (error %d)"
                          % (first.port, WSAEADDRINUSE), err)
            self.assertEqual(request(first.port, "GET", "/a.txt")[0], 200)

    def test_log_lines_say_when_how_bad_and_for_whom(self):
        with open(os.path.join(self.site, "x.nope"), "wb") as f:
            f.write(b"a script whose program is missing\n")
        with open(os.path.join(self.site, "warn.cgi"), "wb") as f:
            f.write(b'print STDERR "warned\\n"; print "Content-Type: text/plain\\n\\nok\\n";\n')
        missing = windows_path(os.path.join(self.top, "NoSuch.exe"))
        args = echo_map() + ["--cgi", ".nope=" + missing, "--cgi", ".cgi=" + windows_path(dist_file("perl.exe"))]
        with TobrinServer(root=self.site, args=args) as server:
            self.assertEqual(request(server.port, "GET", "/x.nope?q=%22quoted%22")[0], 500)
            self.assertEqual(request(server.port, "GET", "/warn.cgi")[0], 200)
            self.assertTrue(server.wait_for_output("warned", 30), server.stderr())
            self.assertEqual(server.stop(), 0)
        lines = [line for line in server.stderr().splitlines() if "tobrin-server: " in line]
        for line in lines:
            self.assertRegex(line, LOG_LINE + r"\[(error|warn|info)\] tobrin-server: \S")
        expected = [
            "[warn] tobrin-server: cgi .nope: program %s not found; its URLs answer 500" % missing,
            "[info] tobrin-server: extension %s loaded: \"Tobrin test echo\", version 8.0"
            % windows_path(dist_file("tests", "EchoExtension.dll")),
            "[info] tobrin-server: listening on 127.0.0.1:%d" % server.port,
            # A request's line names the client and the request.
            '[error] tobrin-server: cgi /x.nope: 500, its CGI program was not found, client: 127.0.0.1, '
            'request: "GET /x.nope?q=%22quoted%22 HTTP/1.1"',
            # So does a line of a CGI program's error output.
            'warned, client: 127.0.0.1, request: "GET /warn.cgi HTTP/1.1"',
            "[info] tobrin-server: shutting down (interrupted)",
            "[info] tobrin-server: stopped",
        ]
        for text in expected:
            self.assertTrue(any(line.endswith(text) for line in lines), "%r not in %r" % (text, lines))

    def test_max_requests_shuts_down_and_unloads(self):
        server = TobrinServer(root=self.site, args=echo_map() + ["--max-requests", "3"]).start()
        try:
            for target in ("/a.txt", "/t.echo", "/missing"):
                request(server.port, "GET", target)
            code = server.wait(30)
            self.assertEqual(code, 0, server.stderr())
            err = server.stderr()
            self.assertIn("echo: TerminateExtension(2)", err)
            self.assertLess(err.index("shutting down"), err.index("TerminateExtension"), err)
            self.assertEqual(len(server.access_log().splitlines()), 3, server.access_log())
        finally:
            server.stop()

    def test_interrupt_finishes_requests_in_flight(self):
        server = TobrinServer(root=self.site, args=echo_map()).start()
        try:
            with concurrent.futures.ThreadPoolExecutor(1) as pool:
                slow = pool.submit(echo, server.port, "sleep=2000&var=SERVER_PORT")
                time.sleep(0.8)
                server.process.send_signal(2)
                e = slow.result(30)
            self.assertEqual((e.status, e.var("SERVER_PORT")), (200, str(server.port)))
            self.assertEqual(server.wait(30), 0, server.stderr())
            self.assertIn("echo: TerminateExtension(2)", server.stderr())
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", server.port), timeout=5).close()
        finally:
            server.stop()

    def test_clients_trickling_their_heads_hold_no_worker(self):
        def trickle():
            start = time.monotonic()
            with socket.create_connection(("127.0.0.1", server.port), timeout=20) as s:
                s.sendall(b"GET /a.txt HTTP/1.1\r\n")
                s.settimeout(0.2)
                data = b""
                for c in b"X-Slow: " + b"s" * 100:
                    try:
                        s.send(bytes([c]))
                        data += s.recv(65536)
                    except socket.timeout:
                        continue
                    except OSError:
                        break
                    if data:
                        break
                s.settimeout(20)
                data += read_to_end(s)
            return parse_response(data)[0], time.monotonic() - start

        # A time-out long enough that a request held behind the tricklers is
        # told apart from one served at once even on a loaded machine.
        with TobrinServer(root=self.site, args=["--threads", "1", "--timeout", "8"]) as server:
            with concurrent.futures.ThreadPoolExecutor(3) as pool:
                slow = [pool.submit(trickle) for _ in range(3)]
                time.sleep(0.5)
                start = time.monotonic()
                status = request(server.port, "GET", "/a.txt")[0]
                took = time.monotonic() - start
                results = [f.result(30) for f in slow]
            self.assertEqual(status, 200)
            self.assertLess(took, 5, "a request waited for the clients that trickle")
            for status, took in results:
                self.assertEqual(status, 408, results)
                # Counted from the last byte it would end after the trickle (over 20 s) and 8 s more.
                self.assertTrue(7 < took < 20, "the head time-out counted from its first bytes: %r" % results)

    def test_a_head_trickled_without_pauses_times_out(self):
        # A byte every few milliseconds: never a pause in which the poller
        # would see the head idle. Whole, after 10 s, it would be answered 200.
        with TobrinServer(root=self.site, args=["--threads", "1", "--timeout", "2"]) as server:
            start = time.monotonic()
            with socket.create_connection(("127.0.0.1", server.port), timeout=30) as s:
                s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\nX-Slow: ")
                deadline = time.monotonic() + 10
                try:
                    while time.monotonic() < deadline:
                        s.send(b"s")
                        time.sleep(0.005)
                    s.sendall(b"\r\n\r\n")
                except OSError:
                    pass
                data = read_to_end(s)
            took = time.monotonic() - start
            self.assertEqual(parse_response(data)[0], 408, data[:200])
            self.assertLess(took, 9, "the head was not timed out")
            self.assertEqual(request(server.port, "GET", "/a.txt")[0], 200)

    def test_bodies_that_trickle_are_cut_at_the_minimum_rate(self):
        post = b"POST /t.echo?body=1 HTTP/1.1\r\nHost: x\r\n"
        cases = [
            # (what trickles, head, first body bytes, piece, status, text in the answer)
            ("a body the preload waits for", post + b"Content-Length: 1000\r\n\r\n", b"", b"x", 408, b"408"),
            ("a body ReadClient reads after the preload", post + b"Content-Length: %d\r\n\r\n" % (PRELOAD + 20000),
             b"p" * PRELOAD, b"x", 200, b" error=10060 "),
            ("a chunked body", post + b"Transfer-Encoding: chunked\r\n\r\n", b"", b"1\r\nx\r\n", 408, b"408"),
            # a long declared length gives no longer: the bytes that came
            # must keep up with the rate all along
            ("a body of 30 MB", post + b"Content-Length: 31457280\r\n\r\n", b"", b"x", 408, b"408"),
        ]
        # At 10 KB/s the bodies are due 3 s (the time-out) plus at most 7 s after their start.
        with TobrinServer(root=self.site, args=echo_map() + ["--threads", "1", "--timeout", "3",
                                                              "--min-body-rate", "10K"]) as server:
            for what, head, first, piece, status, text in cases:
                data, took = trickle(server.port, head + first, piece)
                self.assertEqual(parse_response(data)[0], status, "%s: %r" % (what, data[:300]))
                self.assertIn(text, data, what)
                self.assertTrue(2.5 < took < 25, "%s: answered after %.1f s" % (what, took))
            # The one worker is free again.
            self.assertEqual(request(server.port, "GET", "/a.txt")[0], 200)

    def test_large_chunked_bodies_are_never_held_whole(self):
        """48 chunked bodies of 28 MiB at once to a URL that takes no body, and
        four of 16 MiB to the extension: each is answered, and the server's
        memory does not grow by the bodies (each was once decoded whole
        before the request was routed, and 48 of them ended the process)."""
        mib = 1 << 20
        piece = b"%x\r\n%s\r\n" % (mib, b"z" * mib)

        def post(port, target, pieces):
            """POSTs `pieces` MiB in chunks while reading the answer."""
            with MessageReader.connect(port) as reader:
                def send():
                    try:
                        reader.send(b"POST %s HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" % target)
                        for _ in range(pieces):
                            reader.send(piece)
                        reader.send(b"0\r\n\r\n")
                    except OSError:
                        pass  # answered and closed before the end
                sender = threading.Thread(target=send)
                sender.start()
                try:
                    message = reader.read_response()
                finally:
                    try:
                        reader.sock.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
                    sender.join()
                return Echo(message.status, message.headers, message.body)

        def peak_kb(server):
            with open("/proc/%d/status" % server.process.pid) as status:
                return int(re.search(r"VmHWM:\s+(\d+)", status.read()).group(1))

        with TobrinServer(root=self.site, args=echo_map()) as server:
            self.assertEqual(post(server.port, b"/t.echo?body=1", 1).status, 200)
            before = peak_kb(server)
            jobs = [(b"/a.txt", 28)] * 48 + [(b"/t.echo?body=1&piece=65536", 16)] * 4
            with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
                answers = list(pool.map(lambda job: post(server.port, *job), jobs))
            growth_mib = (peak_kb(server) - before) / 1024
            self.assertEqual([a.status for a in answers], [405] * 48 + [200] * 4)
            body = b"z" * (16 * mib)
            for answer in answers[48:]:
                self.assertIn("length=%d fnv=%s " % (len(body), fnv(body)), answer.line("body "))
            self.assertLess(growth_mib, 24, "the server's peak memory grew by %.0f MiB" % growth_mib)
            self.assertEqual(request(server.port, "GET", "/a.txt")[0], 200)

    def test_a_failed_allocation_ends_one_request(self):
        """The echo extension takes all the address space and writes 8 MB,
        which the server must hold: the write fails, the request ends (503
        when nothing of it went out, else cut short) with a log line, and
        the server serves on (the allocation's exception once went through
        the extension and ended the process)."""
        read = os.path.join(self.top, "read")  # made once the client has the lines
        cases = [
            # (script, query, status, the response is whole)
            ("/first.echo", "starve=8388608&first=1", 503, True),
            # (20,000 bytes first: past the 16 KB that are held, so some are sent)
            ("/later.echo", "big=20000&starve=8388608", 200, False),
            # (A few lines, held and then sent by the server's own sender: the
            # client has them before the extension starves. Their 200 once
            # went unnoticed, and a 503 page followed them on a connection
            # kept open.)
            ("/held.echo", "await=%s&starve=8388608" % urllib.parse.quote(windows_path(read), safe=""), 200, False),
        ]
        with TobrinServer(root=self.site, args=echo_map()) as server:
            for n, (script, query, status, whole) in enumerate(cases, 1):
                with MessageReader.connect(server.port) as reader:
                    reader.send(b"GET %s?%s HTTP/1.1\r\nHost: x\r\n\r\n" % (script.encode(), query.encode()))
                    if whole:
                        self.assertEqual(reader.read_response().status, status, query)
                    else:
                        raw = b""
                        if "await=" in query:
                            while b"\ntotal=" not in raw:
                                piece = reader.sock.recv(65536)
                                self.assertTrue(piece, "%s: the connection ended before the lines" % query)
                                raw += piece
                            open(read, "wb").close()
                        raw += read_to_end(reader.sock)
                        self.assertEqual(parse_response(raw)[0], status, query)
                        self.assertFalse(raw.endswith(b"\r\n0\r\n\r\n"), "%s: the response looks whole" % query)
                        self.assertNotIn(b"starved", raw, query)
                        self.assertNotIn(b"Service Unavailable", raw, "%s: an error page followed the response" % query)
                self.assertTrue(server.wait_for_output('WriteClient: out of memory; the response was abandoned, '
                                                       'client: 127.0.0.1, request: "GET %s?' % script),
                                server.stderr())
                self.assertEqual(server.stderr().count("echo: starved write result=0 error=8"), n, server.stderr())
                self.assertEqual(request(server.port, "GET", "/a.txt")[0], 200, "after %s" % query)
                self.assertIsNone(server.process.poll(), "the server ended")

    def raise_open_file_limit(self, needed):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < needed:
            self.skipTest("the open-file limit (%d) is below %d" % (hard, needed))
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, needed) if hard == resource.RLIM_INFINITY
                                                    else min(hard, max(soft, needed)), hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))

    def answered_beside(self, server, idle, what):
        """A new client's request is answered while every idle connection
        is still open. The listener's queue is first in, first out: once
        this request is answered, every connection opened before it has
        been taken; and none of them has been timed out yet."""
        with socket.create_connection(("127.0.0.1", server.port)) as s:
            s.sendall(b"GET /a.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            self.assertEqual(parse_response(read_to_end(s))[0], 200, what)
        watch = select.poll()
        for s in idle:
            watch.register(s, select.POLLIN)
        ended = len(watch.poll(0))
        self.assertEqual(ended, 0, "%s: answered only after the server ended %d idle connections" % (what, ended))

    def flood(self, server, idle, count, step, sent=b""):
        """Opens `count` idle connections (each sends `sent`), in steps that
        the listener's queue always has room for, so that no connect waits
        on the kernel's retries; after each step a new client must be
        answered while all of them are held."""
        while len(idle) < count:
            for _ in range(step):
                s = socket.create_connection(("127.0.0.1", server.port))
                idle.append(s)
                if sent:
                    s.sendall(sent)
            self.answered_beside(server, idle, "beside %d idle connections" % len(idle))

    def test_a_flood_of_idle_connections_holds_up_no_one(self):
        """8,000 connections that send nothing: the next client is answered
        before their time-out (the listener was once left unwatched while
        they filled the poller's set, until they timed out). What shows it
        is the order, not a time: each answer must come while every idle
        connection is still open, i.e. before the server timed any out."""
        self.raise_open_file_limit(8200)
        idle = []
        try:
            # (A time-out no healthy run reaches, however loaded the machine:
            # a server that leaves the listener unwatched meanwhile answers
            # only after it, and the checks above then fail.)
            with TobrinServer(root=self.site, args=["--timeout", "1800"]) as server:
                self.flood(server, idle, 8000, 500)
                for n in range(3):
                    self.answered_beside(server, idle, "request %d after the flood" % n)
        finally:
            for s in idle:
                s.close()

    def test_idle_floods_are_all_taken_within_their_time_out(self):
        """With the server's defaults (its serving processes, --timeout
        30 s), 16,000 idle connections, sending nothing or half a head, are
        all taken and a new client is answered before the first of them
        times out. While idle connections waited in the wineserver's polls,
        every socket event of the prefix cost in proportion to all of them:
        the accepts slowed as the flood grew (some 260 a second at 16,000
        against 1,400 at the start) and the first connections timed out
        before the last were taken; now each costs the same throughout."""
        self.raise_open_file_limit(16200)
        for kind, sent in (("nothing sent", b""), ("half a head", b"GET /a.txt HTTP/1.1\r\nHost: x\r\n")):
            idle = []
            try:
                with self.subTest(kind), TobrinServer(root=self.site, supervised=True) as server:
                    self.flood(server, idle, 16000, 500, sent)
            finally:
                for s in idle:
                    s.close()

    def test_a_request_left_pending_is_closed_at_the_timeout(self):
        # The echo extension returns HSE_STATUS_PENDING and never ends the
        # session; 4 s later its own thread writes and ends it, by then to
        # be refused (the ConnID names no request any more).
        args = echo_map() + ["--threads", "1", "--timeout", "2"]
        with TobrinServer(root=self.site, args=args) as server:
            with socket.create_connection(("127.0.0.1", server.port), timeout=30) as s:
                s.sendall(b"GET /t.echo?pending=never&late=4000 HTTP/1.1\r\nHost: x\r\n\r\n")
                left = read_to_end(s)
            self.assertEqual(parse_response(left)[0], 200, left[:300])
            # The one worker is free again, while the late thread writes.
            later = echo(server.port, "pause=3000")
            self.assertEqual(later.status, 200)
            self.assertTrue(server.wait_for_output("echo: late write", 30), server.stderr())
            err = server.stderr()
            self.assertIn("echo: late write result=0 error=%d, done result=0 error=%d"
                          % (ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER), err)
            self.assertNotIn(b"late write", left + later.body)
            self.assertRegex(err, LOG_LINE + re.escape(
                "[error] tobrin-server: extension %s left its request pending (HSE_STATUS_PENDING) and neither "
                "ended it (HSE_REQ_DONE_WITH_SESSION) nor called back for 2 s: connection closed, client: 127.0.0.1, "
                'request: "GET /t.echo?pending=never&late=4000 HTTP/1.1"'
                % windows_path(dist_file("tests", "EchoExtension.dll"))))
            self.assertIn('"GET /t.echo?pending=never&late=4000 HTTP/1.1" 200 ', server.access_log())

    def test_shut_down_waits_a_bounded_time_and_says_what_it_left(self):
        server = TobrinServer(root=self.site, args=echo_map() + ["--timeout", "2"]).start()
        try:
            with socket.create_connection(("127.0.0.1", server.port), timeout=30) as s:
                s.sendall(b"GET /t.echo?pause=120000 HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertTrue(s.recv(100).startswith(b"HTTP/1.1 200"), "the request is under way")
                server.process.send_signal(2)
                self.assertEqual(server.wait(60), 1, server.stderr())
            err = server.stderr()
            self.assertRegex(err, LOG_LINE + re.escape(
                '[warn] tobrin-server: shut-down left this request unfinished after 2 s, client: 127.0.0.1, '
                'request: "GET /t.echo?pause=120000 HTTP/1.1"'))
            self.assertRegex(err, LOG_LINE + re.escape(
                "[error] tobrin-server: stopped with requests unfinished; extensions not unloaded"))
        finally:
            server.stop()

    def test_a_full_worker_queue_answers_503(self):
        args = echo_map() + ["--threads", "1", "--max-queue", "1"]
        with TobrinServer(root=self.site, args=args, access_log=os.path.join(self.top, "access.log")) as server:
            def connect(target):
                s = socket.create_connection(("127.0.0.1", server.port), timeout=30)
                s.sendall(b"GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % target)
                return s
            with connect(b"/t.echo?pause=3000") as busy:
                self.assertTrue(busy.recv(100).startswith(b"HTTP/1.1 200"), "the one worker is busy")
                with connect(b"/t.echo?n=waits") as waiting, connect(b"/t.echo?n=refused") as refused:
                    status, headers, _ = parse_response(read_to_end(refused))
                    self.assertEqual((status, headers.get("connection")), (503, "close"))
                    self.assertEqual(parse_response(read_to_end(waiting))[0], 200, "the queued one is served")
                read_to_end(busy)
            self.assertRegex(server.stderr(), LOG_LINE + re.escape(
                "[warn] tobrin-server: 503: all 1 workers busy, 1 connections already waiting (--max-queue), "
                "client: 127.0.0.1"))
            self.assertRegex(server.access_log(), r'127\.0\.0\.1 - - \[[^]]+\] "[^"]*" 503 ')

    def test_a_client_that_stops_reading_holds_no_other_response(self):
        # One client takes nothing of a response written in pieces the
        # server's held-output sender sends; once the server holds that
        # response's writer, another response's first lines, held while
        # its extension waits 12 s, must still reach their client.
        args = echo_map() + ["--threads", "4", "--timeout", "20"]
        with TobrinServer(root=self.site, args=args) as server:
            stalled = socket.socket()
            stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            stalled.settimeout(30)
            stalled.connect(("127.0.0.1", server.port))
            try:
                # 8 KB every 6 ms: each piece is sent by the held-output
                # sender before the next comes.
                stalled.sendall(b"GET /t.echo?drip=100000:8000:6 HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertTrue(server.wait_for_output("echo: drip write blocked", 60), server.stderr())
                with socket.create_connection(("127.0.0.1", server.port), timeout=8) as s:
                    s.sendall(b"GET /t.echo?pause=12000 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                    data = b""
                    try:
                        while b"\ntotal=" not in data:
                            chunk = s.recv(65536)
                            self.assertTrue(chunk, "closed early: %r" % data)
                            data += chunk
                    except socket.timeout:
                        self.fail("the partial response was held behind the client that reads nothing: %r" % data)
                    self.assertNotIn(b"paused", data, "it came before the extension's wait ended")
            finally:
                stalled.close()
            self.assertEqual(request(server.port, "GET", "/a.txt")[0], 200)

    def test_slow_readers_hold_no_worker_once_the_extension_has_returned(self):
        """Two clients that stop reading a 6 MB answer, on a server of two
        workers: the extension's output waits for them in the server, and a
        third client is served meanwhile (their writes once held both
        workers until the readers read or timed out)."""
        big = 6_000_000
        with TobrinServer(root=self.site, args=echo_map() + ["--threads", "2", "--timeout", "60"]) as server:
            slow = []
            try:
                for _ in range(2):
                    s = socket.create_connection(("127.0.0.1", server.port), timeout=60)
                    slow.append(s)
                    s.sendall(b"GET /t.echo?big=%d HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % big)
                    self.assertEqual(s.recv(9), b"HTTP/1.1 ")  # its extension is running
                self.assertEqual(request(server.port, "GET", "/a.txt")[0], 200)
                for s in slow:
                    status, _, body = parse_response(b"HTTP/1.1 " + read_to_end(s))
                    self.assertEqual((status, body.count(b"x"), body.endswith(b"x" * 65536)), (200, big, True))
            finally:
                for s in slow:
                    s.close()

    def test_default_worker_pool_outnumbers_the_processors(self):
        with TobrinServer(root=self.site) as server:
            # Supervised, the listening line comes from the supervisor, before
            # the serving process has started its workers and said so.
            self.assertTrue(server.wait_for_output(" worker threads"), server.stderr())
            match = re.search(r"with (\d+) worker threads", server.stderr())
            self.assertTrue(match, server.stderr())
            self.assertIn(int(match.group(1)), range(16, 65), server.stderr())

    def test_impersonation_token_can_be_refused(self):
        with TobrinServer(root=self.site, args=echo_map() + ["--no-impersonation-token"]) as server:
            e = echo(server.port, "token=1")
            self.assertEqual(e.line("token"), "token error=%d" % ERROR_NO_TOKEN)

    def test_default_script_map_is_tobrin_dll_beside_the_server(self):
        with TobrinServer(root=self.site) as server:
            status, _, body = request(server.port, "GET", "/hello.pl")
            self.assertNotIn(SCRIPT_SOURCE, body)
            if os.path.exists(dist_file("Tobrin.dll")):
                self.assertEqual((status, body.strip()), (200, b"ran"), "Tobrin.dll ran hello.pl")
            else:
                self.assertEqual(status, 500)
            self.assertIn(windows_path(dist_file("Tobrin.dll")), server.stderr())


if __name__ == "__main__":
    unittest.main()
