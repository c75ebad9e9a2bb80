"""The server stops cleanly after its requests ran scripts: the module and
the compiled extensions the scripts loaded are unloaded without a fault."""

import concurrent.futures
import os
import signal
import threading
import time
import unittest

from served_site import ServedSite

# It says it runs by a file beside it, so that the signal is sent while it
# runs, not before the server took the request.
SLOW_SCRIPT = ('open my $f, ">", "started.txt" or die; close $f;\n'
               'print "Content-Type: text/plain\\n\\n"; sleep 2; print "slept\\n";\n')


def wait_for(predicate, timeout=60):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


class ShutDown(unittest.TestCase):

    def test_stop_after_scripts_ran(self):
        cases = [
            ("no script", []),
            ("a plain script", ["/examples/hello.pl"]),
            ("compiled extensions", ["/examples/modules.pl", "/examples/form.pl?name=x"]),
        ]
        for label, targets in cases:
            with self.subTest(label):
                site = ServedSite().start()
                try:
                    for target in targets:
                        self.assertEqual(200, site.get(target).status, target)
                    server = site.server
                    code = server.stop()
                    self.assertEqual(0, code, server.stderr())
                    self.assertIn("tobrin-server: stopped", server.stderr())
                    self.assertNotIn("Unhandled", server.stderr())
                finally:
                    site.stop()

    def test_interrupt_while_scripts_run(self):
        # Ctrl-C ends the server cleanly while scripts run: while the
        # process's first script runs (Perl would take its interpreter for
        # the main program's and end the process on the signal), and while
        # many run one after another and side by side.
        def first_script(site):
            with concurrent.futures.ThreadPoolExecutor(1) as pool:
                slow = pool.submit(site.get, "/slow.pl")
                started = os.path.join(site.root, "started.txt")
                self.assertTrue(wait_for(lambda: os.path.exists(started) or slow.done()), "slow.pl never ran")
                site.server.process.send_signal(signal.SIGINT)
                response = slow.result(60)
            self.assertEqual((response.status, response.text()), (200, "slept\n"), response)

        def under_load(site):
            stop = threading.Event()
            answered = threading.Semaphore(0)

            def client():
                while not stop.is_set():
                    try:
                        site.get("/examples/hello.pl", timeout=10)
                    except (AssertionError, OSError):
                        return  # the server stopped under it
                    answered.release()

            with concurrent.futures.ThreadPoolExecutor(4) as pool:
                clients = [pool.submit(client) for _ in range(4)]
                # Signalled once scripts have been running side by side.
                for _ in range(8):
                    self.assertTrue(answered.acquire(timeout=60), "no script was answered")
                site.server.process.send_signal(signal.SIGINT)
                site.server.process.wait(60)
                stop.set()
                for c in clients:
                    c.result(60)

        for label, run in (("the first script", first_script), ("under load", under_load)):
            with self.subTest(label):
                site = ServedSite().start()
                try:
                    with open(os.path.join(site.root, "slow.pl"), "w") as f:
                        f.write(SLOW_SCRIPT)
                    run(site)
                    server = site.server
                    self.assertEqual(0, server.process.wait(60), server.stderr())
                    self.assertIn("shutting down (interrupted)", server.stderr())
                    self.assertNotIn("Terminating on signal", site.error_log())
                finally:
                    site.stop()


if __name__ == "__main__":
    unittest.main()
