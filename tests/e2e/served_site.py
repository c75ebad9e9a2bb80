"""A site served by the real tobrin-server.exe with the real Tobrin.dll.

The document root holds two folders: ``/examples/`` (the project's example
scripts) and ``/t/`` (the test scripts of tests/e2e/scripts). The module,
Perl56.dll, perl.exe and Perl's lib/ are linked into a folder of the site's
own, so the error log beside the module (Tobrin-Err.log) belongs to the site
and nobody else's requests write to it. ``scratch`` is a writable folder for
files that scripts make.

    with ServedSite() as site:
        response = site.get("/examples/hello.pl")
        response = site.post("/examples/echo.pl", b"data", "text/plain")

``ServedSite(settings={"EnableDebugOutput": 1})`` runs the server in a Wine
prefix of its own, whose registry holds those settings (numbers as REG_DWORD,
texts as REG_SZ): the module reads them when it loads, and the shared prefix's
settings are left alone for the tests that run beside this one.
``ServedSite(module="TobrinTestBuild.dll")`` serves the site with that test
build of the module (from the dist folder's tests/) as its Tobrin.dll.
``ServedSite(env={"NAME": "value"})`` starts the server with those variables
in its environment.
``ServedSite(twins={"cmp": "/path/to/scripts"})`` serves that folder's tree
under /cmp/ with each ``NAME.pl`` twice: as ``NAME.pl`` run by Tobrin and as
``NAME.cgi`` run by perl.exe through the server's ``--cgi`` map, so the two
can be compared in the same server and run (``site.twin(path)`` names the
perl.exe one).

With ``TOBRIN_E2E_PRELOAD`` set in the environment (module names, e.g.
"strict warnings CGI"), every site runs in warm-interpreter mode: its prefix's
``PreloadModules`` holds those names, unless the site sets that itself.
"""

import concurrent.futures
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.parse
import uuid

ROOT = os.environ.get("TOBRIN_ROOT") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
sys.path.insert(0, os.path.join(ROOT, "tests", "Extension"))
from tobrin_server import TobrinServer, dist_file, windows_path  # noqa: E402
from e2e import http_exchange  # noqa: E402

SCRIPTS = os.path.join(ROOT, "tests", "e2e", "scripts")
EXAMPLES = os.path.join(ROOT, "examples")
WINE_RUN = os.path.join(ROOT, "tools", "wine-run")
SETTINGS_KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\Quorvane\Tobrin"


def marker():
    """A text no other request writes."""
    return "m" + uuid.uuid4().hex[:16]


class Response(http_exchange.Response):
    """One response as the module wrote it: status_line, status, headers
    (lower-case names), body, raw."""

    def text(self):
        """The body as text, CR LF read as LF (Perl's text-mode output)."""
        return self.body.decode("latin-1").replace("\r\n", "\n")

    def __repr__(self):
        return "<response %r>" % (self.raw[:600] + (b"..." if len(self.raw) > 600 else b""))


def shared_prefix():
    out = subprocess.run(["bash", "-c", '. "$1/tools/wine-env.sh" && echo "$WINEPREFIX"', "_", ROOT],
                         check=True, stdout=subprocess.PIPE)
    return out.stdout.decode().strip()


def make_prefix(path):
    """A Wine prefix with registry files of its own, sharing the drive of the
    project's prefix (so it costs no set-up of its own)."""
    source = shared_prefix()
    os.makedirs(path)
    for name in os.listdir(source):
        item = os.path.join(source, name)
        if name == "drive_c":
            os.symlink(item, os.path.join(path, name))
        elif os.path.isdir(item) and not os.path.islink(item):
            shutil.copytree(item, os.path.join(path, name), symlinks=True)
        else:
            shutil.copy2(item, os.path.join(path, name), follow_symlinks=False)


def link_twins(source, target):
    """Links the tree at `source` into `target`, each .pl file also as .cgi."""
    os.makedirs(target)
    for entry in os.listdir(source):
        path = os.path.join(source, entry)
        if os.path.isdir(path) and not os.path.islink(path):
            link_twins(path, os.path.join(target, entry))
            continue
        os.symlink(path, os.path.join(target, entry))
        if entry.endswith(".pl"):
            os.symlink(path, os.path.join(target, entry[:-3] + ".cgi"))


class SiteTest(unittest.TestCase):
    """A test class with a site of its own, started once for the class."""
    site_options = {}
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.site = ServedSite(**cls.site_options).start()

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()


def warm_mode_modules():
    """The module names the whole run preloads (TOBRIN_E2E_PRELOAD), or None."""
    return os.environ.get("TOBRIN_E2E_PRELOAD") or None


class ServedSite:
    def __init__(self, settings=None, server_args=(), env=None, folders=None, map_module=True, twins=None,
                 site_lib=None, module=None):
        if warm_mode_modules():
            settings = dict(settings or {})
            settings.setdefault("PreloadModules", warm_mode_modules())
        self.settings = settings
        # False: the server gets no .pl map to the module (it serves .pl by
        # its own options, e.g. --cgi).
        self.map_module = map_module
        self.extra_env = dict(env or {})
        self.server_args = list(server_args)
        # Further folders of scripts, linked into the document root by name:
        # {"soak": "/path/to/scripts"} serves them under /soak/.
        self.folders = dict(folders or {})
        # A site\lib folder beside the module's lib (Perl puts it ahead of
        # lib in @INC).
        self.site_lib = site_lib
        # A test build of the module (a file of the dist folder's tests/),
        # served as the site's Tobrin.dll.
        self.module = module
        self.twins = dict(twins or {})
        if self.twins:
            self.server_args += ["--cgi", ".cgi=" + windows_path(dist_file("perl.exe"))]
        self.server = None

    # --- set-up -----------------------------------------------------------

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        module = dist_file("Tobrin.dll")
        if not os.path.exists(module):
            raise AssertionError("Tobrin.dll is not built: %s is missing (the script host has not landed, "
                                 "or the build failed)" % module)
        self.folder = tempfile.mkdtemp(prefix="tobrin-e2e-")
        self.ext = os.path.join(self.folder, "ext")
        self.root = os.path.join(self.folder, "site")
        self.scratch = os.path.join(self.folder, "scratch")
        for path in (self.ext, self.root, self.scratch):
            os.makedirs(path)
        for name in ("Tobrin.dll", "TobrinThreads.dll", "Perl56.dll", "perl.exe", "lib"):
            source = dist_file("tests", self.module) if name == "Tobrin.dll" and self.module else dist_file(name)
            os.symlink(os.path.realpath(source), os.path.join(self.ext, name))
        if self.site_lib:
            os.makedirs(os.path.join(self.ext, "site"))
            os.symlink(self.site_lib, os.path.join(self.ext, "site", "lib"))
        os.symlink(EXAMPLES, os.path.join(self.root, "examples"))
        os.symlink(SCRIPTS, os.path.join(self.root, "t"))
        for name, path in self.folders.items():
            os.symlink(path, os.path.join(self.root, name))
        for name, path in self.twins.items():
            link_twins(path, os.path.join(self.root, name))
        env = dict(self.extra_env)
        if self.settings is not None:
            self.prefix = os.path.join(self.folder, "prefix")
            make_prefix(self.prefix)
            env["WINEPREFIX"] = self.prefix
            self.write_settings(self.settings)
        self.server_env = env
        return self.start_server()

    def start_server(self):
        args = ["--map", ".pl=" + windows_path(os.path.join(self.ext, "Tobrin.dll"))] if self.map_module else []
        # The site's folders are links to the project's own (examples/, the
        # tests' scripts), which a server serves only when told to.
        args += ["--follow-links"] + self.server_args
        self.server = TobrinServer(root=self.root, args=args, env=self.server_env).start()
        return self

    def restart_server(self):
        """A new server on the same site (after the old one died)."""
        self.server.stop(5)
        return self.start_server()

    def write_settings(self, settings):
        lines = ["REGEDIT4", "", "[-%s]" % SETTINGS_KEY, "", "[%s]" % SETTINGS_KEY]
        for name, value in sorted(settings.items()):
            if isinstance(value, str):      # REG_SZ
                lines.append('"%s"="%s"' % (name, value.replace("\\", "\\\\").replace('"', '\\"')))
            else:                           # REG_DWORD
                lines.append('"%s"=dword:%08x' % (name, value))
        reg = os.path.join(self.folder, "settings.reg")
        with open(reg, "w", newline="\r\n") as f:
            f.write("\n".join(lines) + "\n\n")
        env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all")
        subprocess.run([WINE_RUN, "regedit", "/s", windows_path(reg)], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)

    def stop(self):
        if self.server is not None:
            self.server.stop()
            self.server = None
        if self.settings is not None and getattr(self, "prefix", None):
            env = dict(os.environ, WINEPREFIX=self.prefix)
            subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
            subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL)
        if getattr(self, "folder", None):
            shutil.rmtree(self.folder, ignore_errors=True)

    @property
    def warm(self):
        """Whether the site runs with warm interpreters (PreloadModules)."""
        return bool((self.settings or {}).get("PreloadModules"))

    @property
    def newline(self):
        """What a script's "\\n" on standard output sends: CR LF (Perl's text
        mode), or LF when warm interpreters preload CGI.pm, which binmodes the
        standard handles when it loads, for every clone of the parent."""
        modules = ((self.settings or {}).get("PreloadModules") or "").replace(",", " ").split()
        return b"\n" if "CGI" in modules else b"\r\n"

    # --- paths ------------------------------------------------------------

    def script_path(self, url_path):
        """The Windows path under which the module runs the script at url_path."""
        return windows_path(os.path.join(self.root, *url_path.lstrip("/").split("/")))

    def assert_serving(self, after):
        """Raises AssertionError, with the server's standard error, when the
        server no longer answers; a new server then takes its place."""
        try:
            response = self.get("/t/output.pl?say", timeout=60)
            if response.text() == "said\n":
                return
            problem = "it answered %r" % response
        except (OSError, AssertionError) as error:
            problem = str(error)
        stderr = self.server.stderr()
        self.restart_server()
        raise AssertionError("the server stopped serving scripts after %s (%s); its standard error ends:\n%s"
                             % (after, problem, stderr[-2000:]))

    def workers_meeting(self, workers):
        """What `workers` requests sent at once answer ("met" each): each
        waits until all of them run, which they can only when that many
        workers serve."""
        folder = tempfile.mkdtemp(dir=self.scratch)
        query = "meet+%d+%s" % (workers, urllib.parse.quote(self.windows(folder), safe=""))
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            responses = list(pool.map(lambda _: self.get("/t/deep.pl?" + query, timeout=180), range(workers)))
        return [response.text() for response in responses]

    @staticmethod
    def twin(target):
        """The URL of the perl.exe twin of a script under a twins folder."""
        path, sep, rest = target.partition("?")
        return path.replace(".pl", ".cgi", 1) + sep + rest

    def windows(self, path):
        return windows_path(path)

    @property
    def perl(self):
        """perl.exe beside the module, as scripts name it."""
        return windows_path(os.path.join(self.ext, "perl.exe"))

    # --- requests ---------------------------------------------------------

    def request(self, method, target, body=b"", headers=(), version="HTTP/1.1", host=True, timeout=180):
        lines = ["%s %s %s" % (method, target, version)]
        if host:
            lines.append("Host: 127.0.0.1:%d" % self.server.port)
        lines.append("Connection: close")
        lines += ["%s: %s" % h for h in headers]
        if body or method == "POST":
            lines.append("Content-Length: %d" % len(body))
        data = ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body
        chunks = []
        try:
            with socket.create_connection(("127.0.0.1", self.server.port), timeout=timeout) as conn:
                conn.sendall(data)
                while True:
                    try:
                        chunk = conn.recv(1 << 20)
                    except ConnectionResetError:
                        break
                    if not chunk:
                        break
                    chunks.append(chunk)
        except socket.timeout:
            raise AssertionError("%s %s: no complete response within %d s; so far: %r"
                                 % (method, target, timeout, b"".join(chunks)[:300])) from None
        return Response(b"".join(chunks))

    def get(self, target, **options):
        return self.request("GET", target, **options)

    def post(self, target, body, content_type="application/octet-stream", headers=(), **options):
        return self.request("POST", target, body, [("Content-Type", content_type)] + list(headers), **options)

    # --- the error log ----------------------------------------------------

    def error_log(self):
        try:
            with open(os.path.join(self.ext, "Tobrin-Err.log"), "rb") as log:
                return log.read().decode("latin-1")
        except FileNotFoundError:
            return ""

    def log_entries(self, text):
        """The log entries (header line and text) that contain `text`."""
        entries = self.error_log().split("\r\n*** ")
        return ["*** " + entry for entry in entries[1:] if text in entry]
