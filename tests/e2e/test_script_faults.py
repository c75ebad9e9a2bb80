"""A fault on a script's thread while it runs in Perl (an access violation,
as a made-up pointer or a compiled module's bug raises one) ends its own
request only: the client gets 500, the error log names the script and the
fault's addresses, the interpreter runs none of its code again (no END
block, no destructor), and every worker keeps serving, also after more
faults than there are workers."""

import os
import re
import urllib.parse

from served_site import SiteTest, marker

WORKERS = 2
ENTRY_HEADER = r"\*\*\* '%s' error message at: [0-9/: ]+\r\n"
FAULT = (r"Access violation reading address 0x%08X at 0x[0-9A-F]{8}(?: \([^)]+\+0x[0-9A-F]+\))?: "
         r"the script was stopped there and its interpreter released without running more of its code\r\n")


class ScriptFaults(SiteTest):
    site_options = {"server_args": ["--threads", str(WORKERS)]}

    def fault(self, way, witness):
        query = "+".join(urllib.parse.quote(p, safe="") for p in (way, self.site.windows(witness)))
        return self.site.get("/t/fault.pl?" + query, timeout=120)

    def test_a_fault_ends_only_its_request(self):
        # way, the address read, what of the script's own code may have run
        # before the fault (an END block runs before the destruction, and
        # the other object may be destroyed before the faulting one)
        cases = [("read", 0x10, [""]),
                 ("read_high", 0xFFFFFF00, [""]),
                 ("in_begin", 0x10, [""]),
                 ("in_eval", 0x10, [""]),
                 ("at_destruction", 0x10, ["END block\n", "END block\ndestructor\n"]),
                 ("in_german", 0x10, [""])]
        entry = ENTRY_HEADER % re.escape(self.site.script_path("/t/fault.pl"))
        for way, address, ran_before in cases:
            with self.subTest(way):
                for attempt in range(1, 2 * WORKERS + 2):
                    witness = os.path.join(self.site.scratch, "%s-%d.txt" % (way, attempt))
                    log_before = len(self.site.error_log())
                    response = self.fault(way, witness)
                    self.assertEqual(500, response.status, "%s, fault %d: %r" % (way, attempt, response))
                    self.assertNotIn(b"caught", response.raw)
                    self.assertRegex(self.site.error_log()[log_before:], entry + FAULT % address,
                                     "%s, fault %d" % (way, attempt))
                    ran = ""
                    if os.path.exists(witness):
                        with open(witness) as written:
                            ran = written.read()
                    self.assertIn(ran, ran_before, "%s, fault %d: the abandoned interpreter ran code" % (way, attempt))
                    # The next request starts in the C locale, whatever the
                    # abandoned script set.
                    report = self.site.post("/t/process_state.pl?report+" + marker(), b"x").text()
                    self.assertEqual("locale C", report.split("\n")[1], "%s, fault %d: %r" % (way, attempt, report))
                    self.site.assert_serving("%s fault %d" % (way, attempt))
        self.assertEqual(["met\n"] * WORKERS, self.site.workers_meeting(WORKERS), "the faults cost the server a worker")


if __name__ == "__main__":
    import unittest
    unittest.main()
