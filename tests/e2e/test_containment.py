"""What one script does stays with its own request: a client that goes away
or stops reading ends the script's writes, not the worker; a flood of error
text reaches the log whole, in pieces, without being held whole."""

import socket
import time
import unittest

from served_site import SiteTest, marker


def wait_for(what, probe, timeout=120):
    """Polls probe() until it answers something true; fails after timeout."""
    end = time.monotonic() + timeout
    while True:
        found = probe()
        if found:
            return found
        if time.monotonic() > end:
            raise AssertionError("no %s within %d s" % (what, timeout))
        time.sleep(0.2)


class BrokenClients(SiteTest):
    # One worker: a worker that stays busy after its client is gone leaves
    # nobody to answer the next request.
    site_options = {"server_args": ["--threads", "1", "--timeout", "3"]}

    def open_request(self, target):
        conn = socket.create_connection(("127.0.0.1", self.site.server.port), timeout=60)
        conn.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % target).encode())
        return conn

    def failed_print(self, mark):
        entries = self.site.log_entries(mark)
        return entries[0] if entries else None

    def test_a_client_that_leaves_or_stops_reading_ends_the_print(self):
        for way, megabytes in (("closes after 1 KB", 5), ("stops reading", 64)):
            with self.subTest(way):
                mark = marker()
                conn = self.open_request("/t/big_page.pl?%d+%s" % (megabytes, mark))
                try:
                    if way == "closes after 1 KB":
                        received = b""
                        while len(received) < 1024:
                            chunk = conn.recv(1024)
                            self.assertTrue(chunk, "the page ended after %d bytes" % len(received))
                            received += chunk
                        # Unread data left: the close resets the connection.
                        conn.close()
                    entry = wait_for("log entry of the failed print", lambda: self.failed_print(mark))
                    self.assertRegex(entry, r"%s print failed after \d+ bytes: Broken pipe\r\n" % mark)
                    sent = int(entry.split("after ")[1].split(" ")[0])
                    self.assertLess(sent, megabytes << 20, entry)
                    # The one worker is free again while the old client still
                    # holds its connection.
                    self.site.assert_serving(after="a client that %s" % way)
                finally:
                    conn.close()


class ErrorFlood(SiteTest):

    def test_a_flood_of_error_text_is_logged_whole_in_pieces(self):
        mark = marker()
        megabytes = 16
        response = self.site.get("/t/stderr_flood.pl?%d+%s" % (megabytes, mark))
        lines = megabytes * 1024
        self.assertEqual(200, response.status, response)
        self.assertEqual("%s wrote %d lines\n" % (mark, lines), response.text())
        entries = self.site.log_entries(mark)
        # Held text is at most 1 MiB; each line feed became CR LF in the log.
        self.assertGreaterEqual(len(entries), megabytes, "the text was not logged in pieces")
        texts = [entry.split("\r\n", 1)[1] for entry in entries]
        for text in texts:
            self.assertLessEqual(len(text), (1 << 20) + text.count("\r\n"), "a piece longer than the held limit")
        logged = "".join(texts).split("\r\n")
        expected = ["%s %07d %s" % (mark, n, "e" * 1000) for n in range(1, lines + 1)] + [""]
        for n, (got, want) in enumerate(zip(logged, expected)):
            if got != want:
                self.fail("logged line %d is %r, expected %r" % (n, got[:80], want[:80]))
        self.assertEqual(len(expected), len(logged), "number of lines logged")


if __name__ == "__main__":
    unittest.main()
