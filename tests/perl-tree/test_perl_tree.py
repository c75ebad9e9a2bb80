"""The library tree under Wine: perl.exe runs a CGI script that reads a GET
query and a multipart upload (given through the environment and standard
input, as a web server would), with CGI.pm, POSIX, List::Util and Storable."""
import hashlib
import os
import subprocess
import unittest

DIST = os.environ["TOBRIN_DIST"]
ROOT = os.environ["TOBRIN_ROOT"]
WINE_RUN = os.path.join(ROOT, "tools", "wine-run")
SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cgi_smoke.pl")

COMMON = [
    "sum=55 max=9 floor=-3",
    "date=1971-01-01",
    "storable=123",
    "escaped=&lt;a &amp; &quot;b&quot;&gt;",
]


def run_cgi(env, body=b""):
    environ = dict(os.environ, GATEWAY_INTERFACE="CGI/1.1", SERVER_PROTOCOL="HTTP/1.1", **env)
    result = subprocess.run([WINE_RUN, os.path.join(DIST, "perl.exe"), "Z:" + SCRIPT],
                            input=body, capture_output=True, env=environ, timeout=120)
    return result.returncode, result.stdout, result.stderr.decode(errors="replace")


def compiled_modules():
    """The module of every compiled extension in the tree (lib/auto/A/B/B.dll: A::B)."""
    auto = os.path.join(DIST, "lib", "auto")
    return sorted(os.path.relpath(folder, auto).replace(os.sep, "::")
                  for folder, _, files in os.walk(auto) for f in files if f.endswith(".dll"))


class PerlTreeTest(unittest.TestCase):
    def test_every_compiled_extension_loads(self):
        modules = compiled_modules()
        self.assertIn("POSIX", modules)
        script = "for (@ARGV) { eval \"require $_; 1\" or print \"$_: \", (split /\\n/, $@)[0], \"\\n\" }"
        result = subprocess.run([WINE_RUN, os.path.join(DIST, "perl.exe"), "-e", script] + modules,
                                capture_output=True, timeout=300)
        self.assertEqual((0, ""), (result.returncode, result.stdout.decode(errors="replace")),
                         "modules that do not load:\n" + result.stderr.decode(errors="replace"))

    def check(self, env, body, expected_lines):
        rc, out, err = run_cgi(env, body)
        self.assertEqual(rc, 0, f"perl.exe failed: {err}")
        head, _, text = out.partition(b"\r\n\r\n")
        self.assertEqual(head, b"Content-Type: text/plain; charset=utf-8", f"header was {head!r}")
        lines = text.decode().split("\n")
        for line in expected_lines + COMMON:
            self.assertIn(line, lines, f"missing {line!r} in output:\n{text.decode()}\n{err}")

    def test_get_query(self):
        self.check({"REQUEST_METHOD": "GET", "QUERY_STRING": "name=J%C3%BCrgen&x=1&x=2&empty="},
                   b"", ["method=GET", "param empty=", "param name=J\u00fcrgen", "param x=1,2"])

    def test_multipart_upload_keeps_every_byte(self):
        payload = bytes(range(256)) + b"\r\n--not-a-boundary\r\n\x00\xff"
        boundary = "----tobrinBoundary42"
        body = (f"--{boundary}\r\n"
                'Content-Disposition: form-data; name="title"\r\n\r\n'
                "Hello world\r\n"
                f"--{boundary}\r\n"
                'Content-Disposition: form-data; name="upload"; filename="data.bin"\r\n'
                "Content-Type: application/octet-stream\r\n\r\n").encode() + payload + \
               f"\r\n--{boundary}--\r\n".encode()
        env = {"REQUEST_METHOD": "POST", "CONTENT_LENGTH": str(len(body)),
               "CONTENT_TYPE": f"multipart/form-data; boundary={boundary}"}
        self.check(env, body, [
            "method=POST", "param title=Hello world",
            f"upload name=data.bin type=application/octet-stream size={len(payload)} "
            f"md5={hashlib.md5(payload).hexdigest()}"])


if __name__ == "__main__":
    unittest.main()
