"""Perl's library files and Perl files are read request after request as
they are on disk: a module or a script changed between two requests is read
anew (also when its size stays), each opening of a library file reads from
its start whatever the one before it left, requests reading one module at
once each read it whole, and an idle server lets them go. (The server keeps
such files open between the requests that read them.)"""

import concurrent.futures
import os
import shutil
import tempfile
import time
import unittest

from served_site import ServedSite

SCRIPT = "/t/library_files.pl"
PROBE = "package LibraryProbe;\nsub version { '%s' }\n1;\n"
# A script of the site's own folder, using a module of that folder.
APP_SCRIPT = ("use strict; use FindBin; use lib $FindBin::Bin; use AppProbe;\n"
              "print \"Content-Type: text/plain\\n\\n\", '%s ', AppProbe::version(), \"\\n\";\n")
APP_PROBE = PROBE.replace("LibraryProbe", "AppProbe")
DATA_LINES = 3000
DATA = ("package LibraryData;\nsub summary { my ($n, $sum) = (0, 0);"
        " while (my $line = <DATA>) { $n++; $sum += $line } close DATA; \"$n $sum\" }\n1;\n__DATA__\n"
        + "".join("%d\n" % i for i in range(DATA_LINES)))
DATA_SUMMARY = "%d %d" % (DATA_LINES, sum(range(DATA_LINES)))


class LibraryFiles(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.site_lib = tempfile.mkdtemp(prefix="tobrin-library-files-")
        cls.addClassCleanup(shutil.rmtree, cls.site_lib, True)
        cls.app = tempfile.mkdtemp(prefix="tobrin-library-app-")
        cls.addClassCleanup(shutil.rmtree, cls.app, True)
        cls.write("LibraryProbe.pm", PROBE % "one")
        cls.write("LibraryData.pm", DATA)
        cls.write("app.pl", APP_SCRIPT % "one", folder=cls.app)
        cls.write("AppProbe.pm", APP_PROBE % "one", folder=cls.app)
        cls.site = ServedSite(site_lib=cls.site_lib, folders={"app": cls.app}).start()
        cls.addClassCleanup(cls.site.stop)

    @classmethod
    def write(cls, name, text, mtime=None, folder=None):
        """A new file in the module's place, as an install or an editor
        makes it (written beside, then renamed over the old one)."""
        path = os.path.join(folder or cls.site_lib, name)
        with open(path + ".new", "w") as f:
            f.write(text)
        if mtime is not None:
            os.utime(path + ".new", (mtime, mtime))
        os.replace(path + ".new", path)

    def text(self, url):
        response = self.site.get(url)
        self.assertEqual(200, response.status, "%r\n%s" % (response, self.site.error_log()[-2000:]))
        return response.text()[:-1]  # less the script's last newline

    def answer(self, query):
        return self.text(SCRIPT + "?" + query)

    def test_a_changed_file_is_read_anew(self):
        # (file, its folder, what it holds for a version, the URL, what
        # answers for a version)
        cases = [
            ("LibraryProbe.pm", self.site_lib, PROBE, SCRIPT + "?probe", "%s"),
            ("AppProbe.pm", self.app, APP_PROBE, "/app/app.pl", "one %s"),
            ("app.pl", self.app, APP_SCRIPT, "/app/app.pl", "%s one"),
        ]
        # (version, how the file changed): the same size with another time,
        # another size
        for name, folder, text, url, answer in cases:
            path = os.path.join(folder, name)
            mtime = os.stat(path).st_mtime
            self.assertEqual(answer % "one", self.text(url), name)
            self.assertEqual(answer % "one", self.text(url), name + ", again")
            for version, how in [("two", "same size"), ("three", "longer"), ("one", "as it was")]:
                with self.subTest(name=name, how=how):
                    mtime += 10
                    self.write(name, text % version, mtime, folder)
                    self.assertEqual(answer % version, self.text(url), how)
                    self.assertEqual(answer % version, self.text(url), how + ", again")

    def test_each_opening_reads_from_the_start(self):
        start = DATA.encode()
        for count in (10, 25, 10, 4000, 10):
            with self.subTest(count=count):
                self.assertEqual(start[:count].decode(), self.answer("part+%d" % count))
        self.assertEqual(DATA_SUMMARY, self.answer("data"))

    def test_a_copy_of_a_handle_keeps_its_place(self):
        start = DATA.encode().decode()
        for n in range(2):
            self.assertEqual("%s|%s|%s" % (start[:10], start[:5], start[10:20]), self.answer("copy"), "request %d" % n)

    def test_a_file_a_script_locked_is_let_go(self):
        # Each request locks the script's own file and closes it at its end,
        # which lets the lock go.
        for n in range(3):
            self.assertEqual("locked", self.answer("lock"), "request %d" % n)

    def holders(self, name):
        """The serving processes that hold the module file `name` open (under
        Wine a process holds the file itself for a handle it has read)."""
        path = os.path.realpath(os.path.join(self.site_lib, name))
        found = []
        for pid in self.site.server.serving_pids() or [self.site.server.process.pid]:
            try:
                links = [os.readlink("/proc/%d/fd/%s" % (pid, fd)) for fd in os.listdir("/proc/%d/fd" % pid)]
            except OSError:
                continue
            if path in links:
                found.append(pid)
        return found

    def test_an_idle_server_lets_the_files_go(self):
        self.write("LibraryIdle.pm", PROBE.replace("LibraryProbe", "LibraryIdle") % "idle")
        response = self.site.get(SCRIPT + "?idle")
        self.assertEqual(200, response.status, response)
        self.assertNotEqual([], self.holders("LibraryIdle.pm"), "kept after the request")
        # No request comes; within the idle time and a sweep it is closed.
        deadline = time.monotonic() + 60
        while self.holders("LibraryIdle.pm") and time.monotonic() < deadline:
            time.sleep(0.5)
        self.assertEqual([], self.holders("LibraryIdle.pm"), "still open after 60 s without a request")

    def test_requests_at_once_each_read_the_whole_module(self):
        with concurrent.futures.ThreadPoolExecutor(12) as pool:
            answers = list(pool.map(lambda _: self.answer("data"), range(96)))
        self.assertEqual([DATA_SUMMARY] * 96, answers)


if __name__ == "__main__":
    unittest.main()
