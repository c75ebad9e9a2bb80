"""stat and a handle's stat in a script answer what the file system holds:
the same device for every file of a drive, by name and by handle, the file's
own inode, link count, size and modification time, and a directory's mode;
and only a file's stream seeks."""

import os
import tempfile
import unittest
import urllib.parse

from served_site import SiteTest

SCRIPT = "/t/file_stat.pl"


class FileStat(SiteTest):

    def stat_lines(self, paths):
        query = "+".join(urllib.parse.quote(self.site.windows(p), safe="") for p in paths)
        response = self.site.get(SCRIPT + "?" + query)
        self.assertEqual(200, response.status, response)
        return response.text().splitlines()

    def test_stat_answers_the_file_systems_facts(self):
        folder = tempfile.mkdtemp(dir=self.site.scratch)
        other = tempfile.mkdtemp(dir=self.site.scratch)
        files = {
            "plain": os.path.join(folder, "plain.txt"),
            "linked": os.path.join(folder, "linked.txt"),
            "program": os.path.join(folder, "tool.exe"),
            "elsewhere": os.path.join(other, "far.dat"),
        }
        for n, path in enumerate(files.values()):
            with open(path, "wb") as f:
                f.write(b"x" * (1000 * n + 7))
        os.link(files["linked"], os.path.join(other, "second-name.txt"))
        os.utime(files["plain"], (1_600_000_000, 1_600_000_000))
        # (name, path, mode the script must see); a program's name gives it
        # the execute bits, as on Windows
        cases = [(name, path, "100777" if name == "program" else "100666") for name, path in files.items()]
        cases.append(("folder", folder, "40777"))
        lines = self.stat_lines([path for _, path, _ in cases])
        self.assertEqual(len(cases), len(lines), lines)
        devices = set()
        for (name, path, mode), line in zip(cases, lines):
            with self.subTest(name):
                by_name, got_mode, by_handle = line.split("|")
                dev, ino, nlink, size, mtime = by_name.split()
                fact = os.stat(path)
                if name == "folder":   # Windows counts a folder as one link of no size
                    fact_links, fact_size = "1", "0"
                else:
                    fact_links, fact_size = str(fact.st_nlink), str(fact.st_size)
                self.assertEqual((str(fact.st_ino), fact_links, fact_size, str(int(fact.st_mtime))),
                                 (ino, nlink, size, mtime), "%s: inode, links, size, time by name" % name)
                self.assertEqual(mode, got_mode, name)
                if name != "folder":
                    self.assertEqual(by_name, by_handle, "%s: by handle" % name)
                devices.add(dev)
        self.assertEqual(1, len(devices), "one device for one drive: %r" % lines)
        self.assertNotEqual({"0"}, devices)

    def test_only_a_file_seeks(self):
        """A stream learns whether its descriptor seeks when it first seeks:
        a file's stream (and one sharing its descriptor) seeks back to the
        start, a pipe's refuses with ESPIPE (the C runtime's own seek of a pipe
        would fail with EINVAL)."""
        response = self.site.get("/t/stream_seek.pl")
        self.assertEqual(200, response.status, response)
        self.assertEqual(["file: 1; then the first line", "file shared: 1; then the first line",
                          "pipe: 0 ESPIPE", "pipe shared: 0 ESPIPE"], response.text().splitlines())


if __name__ == "__main__":
    unittest.main()
