"""DBI with real databases, through the server: concurrent requests writing
one SQLite database file (and the same script run by perl.exe as CGI gives
the same pages), and a PostgreSQL cluster of the test's own reached through
DBD::ODBC, Wine's odbc32, unixODBC and Debian's 32-bit psqlODBC driver. In
warm mode DBI and both drivers are preloaded, and a handle one request opens
is never seen by the next."""

import concurrent.futures
import glob
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import unittest

from served_site import ServedSite, dist_file, warm_mode_modules, windows_path

WORKERS = 16
ROWS = 50
DATABASE_MODULES = "DBI DBD::SQLite DBD::ODBC"


def site_settings():
    """Warm mode: the run's modules and DBI with both drivers."""
    modules = warm_mode_modules()
    return {"PreloadModules": modules + " " + DATABASE_MODULES} if modules else None


def fill_sqlite(site, name):
    """Creates a database in the site's scratch folder, lets WORKERS
    concurrent requests insert ROWS rows each, and answers the pages of the
    create, insert and check requests."""
    path = windows_path(os.path.join(site.scratch, name))

    def ask(*args):
        response = site.get("/t/sqlite_rows.pl?" + "+".join(str(a) for a in args), timeout=300)
        if response.status != 200:
            raise AssertionError("%s: %r\n%s" % (args[0], response, site.error_log()[-3000:]))
        return response.text()

    created = ask("create", path)
    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        inserted = list(pool.map(lambda w: ask("insert", path, w, ROWS), range(1, WORKERS + 1)))
    return created, inserted, ask("check", path)


class Databases(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.site = ServedSite(settings=site_settings()).start()

    @classmethod
    def tearDownClass(cls):
        cls.site.stop()

    def test_sqlite_concurrent_writers_lose_nothing(self):
        created, inserted, checked = fill_sqlite(self.site, "rows.db")
        self.assertEqual("created, threadsafe=1\n", created)
        self.assertEqual(["worker %d inserted %d rows\n" % (w, ROWS) for w in range(1, WORKERS + 1)], inserted)
        self.assertEqual("rows=%d workers=%d integrity=ok\nrow 50 of worker 7\n" % (WORKERS * ROWS, WORKERS),
                         checked)

        # perl.exe as CGI, through the same server, answers the same pages.
        perl = windows_path(dist_file("perl.exe"))
        with ServedSite(server_args=["--cgi", ".pl=" + perl], map_module=False) as cgi:
            self.assertEqual((created, inserted, checked), fill_sqlite(cgi, "rows.db"))

    def test_a_handle_is_never_seen_by_the_next_request(self):
        path = windows_path(os.path.join(self.site.scratch, "handles.db"))
        preloaded = "yes" if self.site.warm else "no"
        for attempt in range(3):
            response = self.site.get("/t/dbi_handles.pl?" + path)
            self.assertEqual((200, "preloaded=%s kept=no open=0\n" % preloaded), (response.status, response.text()),
                             "request %d: %r" % (attempt + 1, response))


    def test_fixed_dbi_code(self):
        """What the project's fixes of DBI repaired, reached by a script."""
        cases = [
            ("nano", "<=:a,b >=:b,c,d"),                                  # CVE-2026-15043
            ("dbm_type", "Invalid dbm_type './evil'"),                     # CVE-2026-78030
            ("profile", "profile set"),                                    # CVE-2026-14380
            ("profiledata", "Invalid path index at dbi.prof line 5: 100000000"),  # CVE-2026-60081
            # CVE-2026-10879, -14739, -73194, -14740
            ("preparse", "numbered|preparse found more than 99999 placeholders"
                         "|preparse found a placeholder number above 99999|\nSELECT 1"),
            ("fbav", "row 1,2,3"),                                         # CVE-2026-60082
            ("cast", "cast 2 2: 42 1.5"),                                  # CVE-2026-88815
            ("hashkey", "Can't use attribute '7'"),                        # CVE-2026-88816
            ("method", "method of 5000"),                                  # CVE-2026-9698
        ]
        for way, answer in cases:
            with self.subTest(way):
                folder = os.path.join(self.site.scratch, way)
                os.mkdir(folder)
                response = self.site.get("/t/dbi_fixes.pl?%s+%s" % (way, windows_path(folder)))
                self.assertEqual((200, answer + "\n"), (response.status, response.text()), response)


PSQLODBC = "/usr/lib/i386-linux-gnu/odbc/psqlodbcw.so"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Cluster:
    """A PostgreSQL cluster in a temporary folder, on a free loopback port and
    a socket folder of its own, trusting only those; stopped by stop()."""

    def __init__(self):
        bins = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
        if not bins:
            raise AssertionError("PostgreSQL is not installed (tools/setup-packages.sh installs it)")
        self.bin = os.path.dirname(bins[-1])
        self.folder = tempfile.mkdtemp(prefix="tobrin-pg-")
        self.data = os.path.join(self.folder, "data")
        self.port = free_port()
        self.started = False
        # The server refuses to run as root; then it runs as the postgres user.
        self.user = "postgres" if os.geteuid() == 0 else None
        if self.user:
            entry = pwd.getpwnam(self.user)
            os.chown(self.folder, entry.pw_uid, entry.pw_gid)

    def run(self, *args):
        command = list(args)
        if self.user:
            command = ["runuser", "-u", self.user, "--"] + command
        result = subprocess.run(command, capture_output=True, timeout=300)
        if result.returncode != 0:
            raise AssertionError("%s failed: %s" % (args[0], (result.stdout + result.stderr).decode(errors="replace")))

    def start(self):
        self.run(os.path.join(self.bin, "initdb"), "-D", self.data, "-A", "trust", "-U", "tobrin", "--no-sync",
                 "-E", "UTF8", "--locale=C")
        self.started = True
        self.run(os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-l", os.path.join(self.folder, "server.log"),
                 "-w", "-o", "-p %d -k %s -c listen_addresses=127.0.0.1 -c fsync=off" % (self.port, self.folder),
                 "start")
        return self

    def stop(self):
        if self.started:
            self.run(os.path.join(self.bin, "pg_ctl"), "-D", self.data, "-m", "immediate", "-w", "stop")
            self.started = False
        shutil.rmtree(self.folder, ignore_errors=True)

    def odbc_files(self, folder):
        """odbc.ini naming the cluster as DSN "tobrin" (with the 32-bit
        driver), an empty odbcinst.ini, and the environment that points the
        driver manager at them."""
        with open(os.path.join(folder, "odbc.ini"), "w") as f:
            f.write("[tobrin]\nDriver = %s\nServername = 127.0.0.1\nPort = %d\nDatabase = postgres\n"
                    "Username = tobrin\n" % (PSQLODBC, self.port))
        open(os.path.join(folder, "odbcinst.ini"), "w").close()
        return {"ODBCINI": os.path.join(folder, "odbc.ini"), "ODBCSYSINI": folder}


class PostgresqlThroughOdbc(unittest.TestCase):
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        cls.cluster = Cluster()
        cls.addClassCleanup(cls.cluster.stop)
        cls.cluster.start()
        cls.odbc = tempfile.mkdtemp(prefix="tobrin-odbc-")
        cls.addClassCleanup(shutil.rmtree, cls.odbc, True)
        cls.site = ServedSite(settings=site_settings(), env=cls.cluster.odbc_files(cls.odbc)).start()
        cls.addClassCleanup(cls.site.stop)

    def ask(self, *args):
        response = self.site.get("/t/odbc_pg.pl?" + "+".join(str(a) for a in args), timeout=300)
        self.assertEqual(200, response.status, "%r\n%s" % (response, self.site.error_log()[-3000:]))
        return response.body.decode("utf-8").replace("\r\n", "\n")

    def test_columns_transactions_and_errors(self):
        cases = [
            ("types", "amount=12345.67 day=2026-12-25 nothing=NULL long=20000 words=same"),
            ("rollback", "after rollback: 0"),
            ("error", "error state 42P01"),
        ]
        for action, answer in cases:
            with self.subTest(action):
                self.assertEqual(answer + "\n", self.ask(action, "tobrin"))

    def test_concurrent_writers_lose_nothing(self):
        self.assertEqual("created\n", self.ask("create", "tobrin"))
        with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
            inserted = list(pool.map(lambda w: self.ask("insert", "tobrin", w, ROWS), range(1, WORKERS + 1)))
        self.assertEqual(["worker %d inserted %d rows\n" % (w, ROWS) for w in range(1, WORKERS + 1)], inserted)
        self.assertEqual("%d %d\n" % (WORKERS * ROWS, WORKERS), self.ask("count", "tobrin"))


if __name__ == "__main__":
    unittest.main()
