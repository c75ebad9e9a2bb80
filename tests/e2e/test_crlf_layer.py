"""Perl's :crlf layer in the project's Perl: a script (scripts/crlf_layer.pl)
reads files with CR LF pairs, lone CRs and CR CR LF around the layer's buffer
ends by readline, slurp, read() of odd sizes, getc, seek/tell, binmode changes
mid-stream, ungetc and a handle both read and written, and checks every result
against the file's raw bytes. It runs inside the server, under perl.exe, and
under the host's own perl (the same Perl version with the layer's stock code):
all three must print the same, so that the layer behaves as stock Perl's does,
quirks included (stock Perl loses a file's last CR when it is read byte by
byte; the script shows that as a failed check)."""

import os
import subprocess

from served_site import SiteTest, WINE_RUN, windows_path
from tobrin_server import dist_file

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scripts", "crlf_layer.pl")


class CrlfLayer(SiteTest):

    def run_perl(self, command):
        result = subprocess.run(command, capture_output=True, timeout=300)
        self.assertEqual(0, result.returncode, "%s failed: %s" % (command[0], result.stderr.decode(errors="replace")))
        return result.stdout.decode("latin-1").replace("\r\n", "\n")

    def test_same_results_in_the_server_under_perl_exe_and_stock_perl(self):
        stock = self.run_perl(["perl", SCRIPT])
        self.assertIn("ok mixed readline\n", stock)
        self.assertRegex(stock, r"(all passed|\d+ failed)\n$")
        under_perl_exe = self.run_perl([WINE_RUN, dist_file("perl.exe"), windows_path(SCRIPT)])
        response = self.site.get("/t/crlf_layer.pl", timeout=300)
        self.assertEqual(200, response.status, response)
        for name, output in (("perl.exe", under_perl_exe), ("the server", response.text())):
            self.assertEqual(stock, output, "the script's results under %s differ from stock Perl's" % name)


if __name__ == "__main__":
    import unittest
    unittest.main()
