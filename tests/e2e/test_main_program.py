"""A served script is Perl's main program: what it finds about itself ($^S,
caller, the phases, __FILE__, DATA after __END__, its END block) is what
the same script run by perl.exe finds."""

import os
import subprocess
import unittest

from served_site import SiteTest, WINE_RUN


def facts(text):
    return dict(line.partition("=")[::2] for line in text.splitlines())


class MainProgram(SiteTest):

    def test_served_as_by_perl(self):
        script = self.site.script_path("/t/main_program.pl")
        response = self.site.get("/t/main_program.pl")
        self.assertEqual(200, response.status, response)
        env = dict(os.environ, **self.site.server_env)
        by_perl = subprocess.run([WINE_RUN, self.site.perl, script], env=env, capture_output=True,
                                 check=True).stdout.decode("latin-1")
        self.assertEqual(facts(by_perl.split("\n\n", 1)[1]), facts(response.text()),
                         "what the served script found (right) against perl.exe (left)")
        self.assertEqual("first line after the end|second line|", facts(response.text()).get("data"))


if __name__ == "__main__":
    unittest.main()
