"""What one script does stays with its own request: a client that goes away
or stops reading ends the script's writes, not the worker."""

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


if __name__ == "__main__":
    unittest.main()
