"""Servers that load the module from one folder share its error log: with
many failing scripts at once in two server processes, every entry reaches the
log whole, none lost and none broken up by another's."""

import concurrent.futures
import os
import re
import socket
import unittest

from served_site import Response, SiteTest, marker
from tobrin_server import TobrinServer, windows_path

ENTRY_HEADER = r"\*\*\* '%s' error message at: \d{4}/\d\d/\d\d \d\d:\d\d:\d\d\r\n"
LINES = 30
REQUESTS = 120


def expected_text(mark):
    """What errors.pl?long+MARK logs: 30 long lines, then the die."""
    lines = ["%s line %d %s\r\n" % (mark, n, "x" * 200) for n in range(1, LINES + 1)]
    return "".join(lines) + "died <%s>\r\n" % mark


def status_of(port, target):
    data = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % target).encode()
    chunks = []
    with socket.create_connection(("127.0.0.1", port), timeout=180) as conn:
        conn.sendall(data)
        for chunk in iter(lambda: conn.recv(65536), b""):
            chunks.append(chunk)
    return Response(b"".join(chunks)).status


class SharedErrorLog(SiteTest):

    def test_two_servers_log_every_entry_whole(self):
        site = self.site
        # A second server process loading the same module: the same log file.
        # (--follow-links: the site's script folders are links, as for the first.)
        args = ["--map", ".pl=" + windows_path(os.path.join(site.ext, "Tobrin.dll")), "--threads", "16",
                "--follow-links"]
        marks = [marker() for _ in range(REQUESTS)]
        with TobrinServer(root=site.root, args=args, env=site.server_env) as second:
            ports = [site.server.port, second.port]
            with concurrent.futures.ThreadPoolExecutor(32) as pool:
                statuses = list(pool.map(lambda n: status_of(ports[n % 2], "/t/errors.pl?long+" + marks[n]),
                                         range(REQUESTS)))
        self.assertEqual([500] * REQUESTS, statuses)

        header = ENTRY_HEADER % re.escape(site.script_path("/t/errors.pl"))
        entries = re.split(r"\r\n(?=\*\*\* )", site.error_log())
        self.assertEqual("", entries[0], "the log starts with an entry")
        by_mark = {}
        for entry in entries[1:]:
            match = re.match(header + r"(m[0-9a-f]{16}) line 1 ", entry)
            self.assertTrue(match, "an entry that is not whole: %r" % entry[:300])
            by_mark.setdefault(match.group(1), []).append(entry.split("\r\n", 1)[1])
        lost = [m for m in marks if m not in by_mark]
        self.assertEqual([], lost, "%d of %d entries lost" % (len(lost), REQUESTS))
        for mark in marks:
            self.assertEqual([expected_text(mark)], by_mark[mark], "the entry of %s is not whole" % mark)


if __name__ == "__main__":
    unittest.main()
