"""Children of a script are what they are under CGI: $^X names perl.exe
beside the Perl library, and a command gets the request's CGI variables in
its environment, behind what the script set in %ENV. The threads module
loads, and creating a thread is refused with an error the script can catch."""

import os
import unittest

from served_site import SiteTest, marker, windows_path


class ChildrenAndThreads(SiteTest):

    def run_way(self, way, headers=()):
        mark = marker()
        return self.site.get("/t/children.pl?%s+%s" % (way, mark), headers=headers, timeout=120), mark

    def test_caret_x_names_perl(self):
        response, _ = self.run_way("caret_x")
        self.assertEqual(200, response.status, response)
        lines = response.text().splitlines()
        self.assertEqual("caret x: " + windows_path(os.path.join(self.site.ext, "perl.exe")), lines[0])
        self.assertEqual(["exists: yes", "ran: 42", "system: 3"], lines[1:])
        self.site.assert_serving("$^X")

    def test_children_see_the_cgi_variables(self):
        response, mark = self.run_way("environment", headers=[("X-Test", "from the client t")])
        self.assertEqual(200, response.status, response)
        expected = [
            "QUERY_STRING=environment+%s" % mark,
            "REQUEST_METHOD=GET",
            "SCRIPT_NAME=/t/children.pl",
            "SERVER_PROTOCOL=HTTP/1.1",
            "HTTP_X_TEST=from the client t",
            "HTTP_X_CHANGED=changed by the script",
            "SET_BY_SCRIPT=set %s" % mark,
        ]
        self.assertEqual(["backticks:"] + expected + ["pipe:"] + expected + ["system:"] + expected,
                         response.text().splitlines())

    def test_threads_are_refused_and_catchable(self):
        response, mark = self.run_way("threads")
        self.assertEqual(200, response.status, response)
        refused = r"refused: Perl threads are not supported in Tobrin \(a script's threads cannot share its request\) " \
                  r"at \S+children.pl line \d+\.\n"
        self.assertRegex(response.text(), "^tid: 0\n" + refused + refused + "after\n$")
        self.assertNotIn(mark.upper(), self.site.server.stdout(), "a thread wrote to the server's output")
        self.assertEqual([], self.site.log_entries("redefined"), "loading threads gave warnings")
        self.site.assert_serving("a thread refused")


if __name__ == "__main__":
    unittest.main()
