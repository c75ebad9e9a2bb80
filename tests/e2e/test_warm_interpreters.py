"""Warm interpreters (PreloadModules): every request in a clone of one parent
that compiled the modules once, and nothing a request changes seen by the
next; a setting that cannot work refuses the mode with an event and a log
entry, and requests are served by fresh interpreters."""

import concurrent.futures
import ntpath
import os
import re
import time
import unittest

from served_site import ROOT, ServedSite, SiteTest, marker, windows_path
from support import winetrace

LIB = os.path.join(ROOT, "tests", "e2e", "lib")
EVENT_WARM_INTERPRETERS_REFUSED = 0x80000006
ENTRY_HEADER = r"\*\*\* '%s' error message at: [0-9/: ]+\r\n"


def facts(response):
    """The name=value lines of warm_state.pl, and its random number apart."""
    lines = dict(line.partition("=")[::2] for line in response.text().splitlines())
    return lines, lines.pop("rand", None)


def site_options(modules, **settings):
    settings["PreloadModules"] = modules
    return {"settings": settings, "env": {"PERL5LIB": windows_path(LIB)}}


class Isolation(SiteTest):
    site_options = site_options("strict warnings Cwd CGI WarmProbe", WarmPoolSize=4)

    def state(self):
        response = self.site.get("/t/warm_state.pl")
        self.assertEqual(200, response.status, response)
        return facts(response)

    def test_no_request_sees_what_another_changed(self):
        script = self.site.script_path("/t/warm_state.pl")
        first, first_rand = self.state()
        self.assertEqual({
            "global": "undef",
            "package": "0,1,",
            "env": "undef",
            "program": script,
            "cwd": ntpath.dirname(script).replace("\\", "/"),
            "age": "new",
            "handle": "closed",
            "warn-handler": "unset",
            "interrupt": "undef",
            "inc": "clean",
            "required": "not loaded",
            "buffering": "0",
        }, {name: value for name, value in first.items() if name != "layers"}, "what the first request found")
        randoms = {first_rand}
        second, second_rand = self.state()
        self.assertEqual(first, second, "the second request, one after the first")
        randoms.add(second_rand)
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            seen = list(pool.map(lambda _: self.state(), range(64)))
        # Signal dispositions are the process's, in either mode: a request
        # sees another's while both run, and never after it ended.
        for n, (found, rand) in enumerate(seen):
            self.assertEqual(dict(first, interrupt=found["interrupt"]), found, "concurrent request %d" % n)
            randoms.add(rand)
        last, last_rand = self.state()
        self.assertEqual(first, last, "a request after the concurrent ones: the parent is unchanged")
        randoms.add(last_rand)
        self.assertEqual(67, len(randoms), "every request's random numbers are its own")


class EmptyPool(Isolation):
    """With no clone kept ready, each request clones the parent on its own
    thread (eight at once in the concurrent part), with the same isolation."""
    site_options = site_options("strict warnings Cwd CGI WarmProbe", WarmPoolSize=0)


class DeferredDestruction(unittest.TestCase):
    """What a script's global destruction prints is part of the response with
    fresh interpreters; with warm ones the clone is destroyed after the
    response and what it prints goes nowhere (never into another response).
    What it writes to standard error goes to the error log under the
    script's name in both modes."""

    CASES = [("fresh", "", True, "[info] tobrin-server: Tobrin.dll: warm interpreters off (PreloadModules is empty)"),
             ("warm", "strict CGI WarmProbe", False, "[info] tobrin-server: Tobrin.dll: warm interpreters on: "
              "3 modules preloaded (strict CGI WarmProbe), a pool of 8 clones")]

    def test_output_written_while_destroyed(self):
        for mode, modules, in_response, started in self.CASES:
            with self.subTest(mode), ServedSite(**site_options(modules)) as site:
                # The server's log says at start which mode the module runs in.
                self.assertRegex(site.server.stderr(), "(?m)" + re.escape(started) + r"(: |\r?$)", mode)
                marks = [marker() for _ in range(24)]
                with concurrent.futures.ThreadPoolExecutor(8) as pool:
                    responses = list(pool.map(lambda m: site.get("/t/late_destroy.pl?" + m), marks))
                for mark, response in zip(marks, responses):
                    self.assertEqual(200, response.status, response)
                    expected = "body %s\n" % mark
                    if in_response:
                        expected += "printed at destruction %s\n" % mark
                    self.assertEqual(expected, response.text(), "%s: the response of %s" % (mode, mark))
                header = ENTRY_HEADER % re.escape(site.script_path("/t/late_destroy.pl"))
                deadline = time.monotonic() + 30
                for mark in marks:
                    entries = site.log_entries("warned at destruction " + mark)
                    while not entries and time.monotonic() < deadline:
                        time.sleep(0.2)
                        entries = site.log_entries("warned at destruction " + mark)
                    self.assertEqual(1, len(entries), "%s: log entries of %s: %r" % (mode, mark, entries))
                    self.assertRegex(entries[0], "^" + header)
                    self.assertEqual("warned at destruction %s\r\n" % mark, entries[0].split("\r\n", 1)[1])
                self.assertNotIn("printed at destruction", site.error_log(), mode)


class PreloadHint(unittest.TestCase):
    """A warm server names in its log the modules that its requests keep
    compiling although the parent has not preloaded them, most frequent
    first, with the number of requests that compiled each: not a module
    compiled by one request only, nor one the parent preloaded."""

    HINT = re.compile(r"\[info\] tobrin-server: Tobrin\.dll: warm requests keep compiling modules that are not "
                      r"preloaded \(requests that compiled each, of (\d+) warm requests\): ([^;\r\n]*); "
                      r"naming them in PreloadModules compiles them once, in the parent")

    def test_modules_compiled_again_and_again_are_named(self):
        # Ten requests (the first hint waits for as many): Text::Abbrev in
        # four, Text::Wrap (which loads Text::Tabs) in three,
        # Text::ParseWords in one, nothing of its own in two.
        files = (["Text/Abbrev.pm"] * 4 + ["Text/Wrap.pm"] * 3 + ["Text/ParseWords.pm"] + ["WarmProbe.pm"] * 2)
        with ServedSite(**site_options("strict warnings WarmProbe")) as site:
            for file in files:
                response = site.get("/t/load_module.pl?" + file)
                self.assertEqual("%s ok\n" % file, response.text(), response)
            deadline = time.monotonic() + 60
            while not self.HINT.search(site.server.stderr()) and time.monotonic() < deadline:
                time.sleep(0.2)
            hints = self.HINT.findall(site.server.stderr())
            self.assertEqual(1, len(hints), site.server.stderr()[-3000:])
            runs, listed = hints[0]
            self.assertEqual("10", runs)
            counts = [(name, int(count)) for name, count in
                      (entry.strip().rsplit(" ", 1) for entry in listed.split(","))]
            named = dict(counts)
            self.assertEqual({"Text::Abbrev": 4, "Text::Wrap": 3, "Text::Tabs": 3},
                             {name: named.get(name) for name in ("Text::Abbrev", "Text::Wrap", "Text::Tabs")},
                             listed)
            for name in ("Text::ParseWords", "strict", "warnings", "WarmProbe"):
                self.assertNotIn(name, named, listed)
            self.assertEqual(sorted(counts, key=lambda entry: (-entry[1], entry[0])), counts,
                             "most frequent first, then by name")


class Refusals(unittest.TestCase):
    """Settings that cannot give a working parent: requests get fresh
    interpreters, and the reason is in the error log and the event log."""

    CASES = [
        ("a module that does not exist", "WarmProbe No::Such::Module",
         "a module named in PreloadModules failed to load.", "Can't locate No/Such/Module.pm"),
        ("a module that keeps per-interpreter state", "WarmProbe Opcode",
         "a module named in PreloadModules cannot be cloned safely.", "Opcode"),
        ("a module that loads one that keeps per-interpreter state", "WarmProbe Filter::Simple",
         "a module named in PreloadModules cannot be cloned safely.", "Filter::Util::Call"),
        ("a text that is not a module name", "WarmProbe CGI;system('x')",
         "PreloadModules holds a name that is not a module name.", "not a module name: CGI;system('x')"),
    ]

    def test_refused_settings_fall_back_to_fresh_interpreters(self):
        for label, modules, reason, detail in self.CASES:
            with self.subTest(label):
                options = site_options(modules)
                options["env"]["WINEDEBUG"] = "fixme+advapi,+eventlog"
                with ServedSite(**options) as site:
                    response = site.get("/t/warm_state.pl")
                    self.assertEqual(200, response.status, response)
                    found, _ = facts(response)
                    self.assertEqual("undef,none,", found["package"], "a fresh interpreter, no module preloaded")
                    entries = site.log_entries("Warm interpreters are not used: " + reason)
                    self.assertEqual(1, len(entries), site.error_log())
                    self.assertIn("'PreloadModules' error message at:", entries[0])
                    self.assertIn(detail, entries[0])
                    events = [e for e in winetrace.parse_events(site.server.stderr())
                              if e.identifier == EVENT_WARM_INTERPRETERS_REFUSED]
                    self.assertEqual(1, len(events), site.server.stderr()[-3000:])
                    self.assertEqual(winetrace.EVENTLOG_WARNING_TYPE, events[0].type)
                    self.assertEqual(["Tobrin.dll", reason], events[0].strings)
                    self.assertIn("[warn] tobrin-server: Tobrin.dll: warm interpreters refused: " + reason,
                                  site.server.stderr())


if __name__ == "__main__":
    unittest.main()
