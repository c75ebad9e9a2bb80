"""Key order of hashes: each request's interpreter perturbs it on its own, so
that it differs from request to request as it does from one perl.exe run to
the next, and PERL_HASH_SEED / PERL_PERTURB_KEYS in the server's environment
are honoured as perl.exe honours them."""

import os
import subprocess
import unittest

from served_site import ServedSite, SCRIPTS, WINE_RUN, windows_path

REQUESTS = 6
SCRIPT = "/t/hash_order.pl"


def orders(site):
    answers = []
    for _ in range(REQUESTS):
        response = site.get(SCRIPT)
        assert response.status == 200, response
        answers.append(response.text().strip())
    return answers


def perl_exe_order(site, env):
    """What perl.exe beside the module answers for the same script."""
    done = subprocess.run([WINE_RUN, site.perl, windows_path(os.path.join(SCRIPTS, "hash_order.pl"))],
                          env=dict(os.environ, WINEDEBUG="-all", **env), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120, check=True)
    return done.stdout.decode("latin-1").replace("\r\n", "\n").split("\n\n", 1)[1].strip()


class HashOrder(unittest.TestCase):

    def test_order_per_environment(self):
        # (server environment, whether every request answers the same order,
        # whether that order is perl.exe's under the same environment)
        cases = [
            ({}, False, False),
            ({"PERL_HASH_SEED": "0"}, True, True),
            ({"PERL_HASH_SEED": "1234"}, True, False),
            ({"PERL_PERTURB_KEYS": "0"}, True, False),
            ({"PERL_HASH_SEED": "1234", "PERL_PERTURB_KEYS": "RANDOM"}, False, False),
        ]
        for env, same, as_perl_exe in cases:
            with self.subTest(env=env), ServedSite(env=env) as site:
                found = orders(site)
                self.assertEqual(sorted("abcdefghijklmnopqrstuvwxyz"), sorted(found[0]), found)
                if same:
                    self.assertEqual([found[0]] * REQUESTS, found, "one order in every request")
                else:
                    self.assertGreater(len(set(found)), REQUESTS // 2, "orders differ between requests: %r" % found)
                if as_perl_exe:
                    self.assertEqual(perl_exe_order(site, env), found[0], "perl.exe's order")


if __name__ == "__main__":
    unittest.main()
