"""The server stops cleanly after its requests ran scripts: the module and
the compiled extensions the scripts loaded are unloaded without a fault."""

import unittest

from served_site import ServedSite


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


if __name__ == "__main__":
    unittest.main()
