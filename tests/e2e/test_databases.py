"""DBI with real databases, through the server: concurrent requests writing
one SQLite database file (and the same script run by perl.exe as CGI gives
the same pages). In warm mode DBI and both drivers are preloaded, and a
handle one request opens is never seen by the next."""

import concurrent.futures
import os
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
        ]
        for way, answer in cases:
            with self.subTest(way):
                folder = os.path.join(self.site.scratch, way)
                os.mkdir(folder)
                response = self.site.get("/t/dbi_fixes.pl?%s+%s" % (way, windows_path(folder)))
                self.assertEqual((200, answer + "\n"), (response.status, response.text()), response)


if __name__ == "__main__":
    unittest.main()
