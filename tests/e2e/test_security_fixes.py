"""Perl code that wrote past a buffer before Debian's security fixes of this
Perl (CVE-2024-56406: tr///, CVE-2023-47038: user-defined properties) runs
in a script inside the server, answers the right result, and the server
serves on. Without the fixes each of these crashed the process."""

import unittest

from served_site import SiteTest

CASES = [
    ("tr", "1000000 translated"),
    ("property", 'Illegal user-defined property name "utf8::perl x"'),
    ("surrogate", "error: []"),
]


class SecurityFixes(SiteTest):

    def test_repaired_code_runs(self):
        for way, answer in CASES:
            with self.subTest(way):
                response = self.site.get("/t/security_fixes.pl?" + way)
                self.assertEqual((200, answer + "\n"), (response.status, response.text()), response)
                self.site.assert_serving("the %s case" % way)


if __name__ == "__main__":
    unittest.main()
