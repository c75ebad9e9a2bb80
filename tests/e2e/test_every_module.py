"""Every module file (.pm) of the library tree loads in the served Perl, each
by `require` in a request of its own, as a script would load it. A module that
does not load is named with its error; the few that cannot load in this box
are listed below with the reason, and must still fail (else the table is
out of date)."""

import concurrent.futures
import os
import unittest

from served_site import SiteTest, dist_file

# Modules that cannot load here, and why.
CANNOT_LOAD = {
    "File/Spec/VMS.pm": "needs VMS::Filespec, which exists on VMS only",
    "Memoize/NDBM_File.pm": "needs NDBM_File, a binding of the Unix ndbm library",
    "Pod/Perldoc/ToTk.pm": "needs the Tk toolkit, not in the box",
    "URI/urn/isbn.pm": "needs Business::ISBN, an optional module URI does not depend on",
    "DBD/Proxy.pm": "needs RPC::PlClient (PlRPC), not in the box",
    "DBI/ProxyServer.pm": "needs RPC::PlServer (PlRPC), not in the box",
    "DBD/Gofer/Transport/corostream.pm": "needs the Coro framework, not in the box",
    "DBI/ProfileDumper/Apache.pm": "needs the Apache module of another server's embedded Perl",
    "DBI/W32ODBC.pm": "emulates DBI over Win32::ODBC, not in the box (DBD::ODBC is)",
}

# Modules that are loaded by another one, which must come first.
LOADED_AFTER = {
    "Net/FTP/dataconn.pm": "Net/FTP.pm",
    "Net/FTP/A.pm": "Net/FTP.pm",
    "Net/FTP/E.pm": "Net/FTP.pm",
    "Net/FTP/I.pm": "Net/FTP.pm",
    "Net/FTP/L.pm": "Net/FTP.pm",
}


def module_files(top):
    """The .pm files below `top`, as paths relative to it with "/"."""
    top = os.path.realpath(top)
    return sorted(os.path.relpath(os.path.join(folder, name), top).replace(os.sep, "/")
                  for folder, _, names in os.walk(top) for name in names if name.endswith(".pm"))


class EveryModule(SiteTest):

    def load(self, files):
        """{file: "ok" or its error} for a request that requires `files` in order."""
        response = self.site.get("/t/load_module.pl?" + "+".join(files), timeout=300)
        self.assertEqual(200, response.status, response)
        answers = {}
        for line in response.text().splitlines():
            if line.endswith(" ok"):
                answers[line[:-3]] = "ok"
            else:
                name, _, error = line.partition(": ")
                answers[name] = error
        return answers

    def test_every_module_of_the_tree_loads(self):
        files = module_files(dist_file("lib"))
        for needed in ("DynaLoader.pm", "Compress/Raw/Zlib.pm", "B.pm", "SDBM_File.pm", "Unicode/Collate.pm"):
            self.assertIn(needed, files)
        for name in list(CANNOT_LOAD) + list(LOADED_AFTER):
            self.assertIn(name, files, "the tables name a file the tree does not hold")

        def one(name):
            order = [LOADED_AFTER[name], name] if name in LOADED_AFTER else [name]
            return name, self.load(order).get(name, "no answer")

        with concurrent.futures.ThreadPoolExecutor(16) as pool:
            answers = dict(pool.map(one, files))
        failed = {name: answer for name, answer in answers.items()
                  if answer != "ok" and name not in CANNOT_LOAD}
        self.assertEqual({}, failed, "modules that do not load")
        loading = [name for name in CANNOT_LOAD if answers[name] == "ok"]
        self.assertEqual([], loading, "modules the table says cannot load, which do")


if __name__ == "__main__":
    unittest.main()
