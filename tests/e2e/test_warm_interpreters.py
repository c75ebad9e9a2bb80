"""Warm interpreters (PreloadModules): every request in a clone of one parent
that compiled the modules once, and nothing a request changes seen by the
next; a setting that cannot work refuses the mode with an event and a log
entry, and requests are served by fresh interpreters."""

import concurrent.futures
import ntpath
import os
import re
import signal
import socket
import tempfile
import threading
import time
import unittest
import urllib.parse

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


class Gates:
    """A loopback listener whose connections wait for one line, sent to each
    once open() has been called (to those connected before, and at once to
    those that come after)."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.waiting = []
        self.opened = False
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                peer, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                if self.opened:
                    self.let_through(peer)
                else:
                    self.waiting.append(peer)

    @staticmethod
    def let_through(peer):
        try:
            peer.sendall(b"go\n")
        except OSError:
            pass
        peer.close()

    def open(self):
        with self.lock:
            self.opened = True
            for peer in self.waiting:
                self.let_through(peer)
            self.waiting = []

    def close(self):
        self.listener.close()
        with self.lock:
            for peer in self.waiting:
                peer.close()


class DestructionAtShutDown(unittest.TestCase):
    """Clones still waiting to be destroyed when the server stops gracefully
    are destroyed before its process ends: their scripts' global destruction
    runs (a File::Temp object's file goes). One whose destruction does not
    end within the wait is left, and the error log and the server's log say
    so."""

    def serve_and_stop(self, requests, open_gates):
        """Serves `requests` of late_temporary.pl, whose destructions wait at
        gates, and stops the server once they answered; the gates open when
        the server has stopped serving (and only then would a clone not yet
        destroyed be lost) if `open_gates`. Answers the site, the files made
        and the server's exit code."""
        gates = Gates()
        site = ServedSite(**site_options("strict")).start()
        self.addCleanup(site.stop)
        self.addCleanup(gates.close)
        mark = marker()
        folder = tempfile.mkdtemp(dir=site.scratch)
        query = "+".join(urllib.parse.quote(p, safe="") for p in (mark, windows_path(folder), str(gates.port)))
        names = []
        for _ in range(requests):
            response = site.get("/t/late_temporary.pl?" + query)
            self.assertEqual(200, response.status, response)
            names.append(ntpath.basename(response.text().strip()))
        site.server.process.send_signal(signal.SIGINT)
        self.assertTrue(site.server.wait_for_output("] tobrin-server: stopped", timeout=120), site.server.stderr())
        if open_gates:
            gates.open()
        code = site.server.wait(120)
        return site, folder, names, code

    def test_a_graceful_stop_destroys_the_clones_still_waiting(self):
        # More clones than helpers: each helper waits at a gate, and the
        # rest wait to be destroyed.
        site, folder, names, code = self.serve_and_stop(8, open_gates=True)
        self.assertEqual(0, code, site.server.stderr())
        self.assertEqual(8, len(set(names)), names)
        self.assertEqual([], sorted(os.listdir(folder)), "files of clones never destroyed")
        self.assertNotIn("still to be destroyed", site.error_log())

    def test_a_destruction_that_does_not_end_is_left_and_logged(self):
        site, folder, names, code = self.serve_and_stop(2, open_gates=False)
        self.assertEqual(0, code, site.server.stderr())
        entries = site.log_entries("still to be destroyed")
        self.assertEqual(1, len(entries), site.error_log())
        script = re.escape(site.script_path("/t/late_temporary.pl"))
        self.assertRegex(entries[0], r"^\*\*\* 'PreloadModules' error message at: [0-9/: ]+\r\n"
                                     r"at shut-down 2 warm interpreters were still to be destroyed after 10 s and "
                                     r"were left: the global destruction of their scripts did not run \(%s 2\)$"
                                     % script)
        self.assertRegex(site.server.stderr(), r"\[warn\] tobrin-server: Tobrin.dll: at shut-down 2 warm "
                                               r"interpreters were still to be destroyed")


class CloneDestruction(unittest.TestCase):
    """A clone's destruction leaves its values to go with its memory and
    gives back what it holds of its parent: the counts of the parent's op
    trees (its subs' and their closures') stay level however many requests
    ran."""

    MODES = [("fresh", ""), ("warm", "strict warnings B WarmProbe")]
    # One count for the parent and one for each clone alive beside the
    # request (at most the pool, the retired ones waiting for a helper and
    # the ones a helper is making or destroying).
    WARM_POOL = 2
    OTHERS_LIMIT = WARM_POOL + (4 * WARM_POOL + 16) + 4

    def test_parent_op_tree_counts_stay_level(self):
        for mode, modules in self.MODES:
            with self.subTest(mode), ServedSite(**site_options(modules, WarmPoolSize=self.WARM_POOL)) as site:
                others = []
                for n in range(150):
                    response = site.get("/t/op_tree_counts.pl")
                    self.assertEqual(200, response.status, response)
                    counts = dict(line.split("=") for line in response.text().split())
                    bump, closure = int(counts["bump"]), int(counts["closure"])
                    if mode == "fresh":
                        self.assertEqual((1, 51), (bump, closure), "request %d" % n)
                    others.append((bump - 1, closure - 51))
                bumps = [bump for bump, _ in others]
                closures = [closure for _, closure in others]
                self.assertLessEqual(max(bumps), self.OTHERS_LIMIT,
                                     "%s: counts of the sub held beside each request: %r" % (mode, bumps))
                # A clone retired but not yet destroyed when a reading is
                # made still holds its 50 closures; counts that were never
                # given back only climb, so the lowest of the last readings
                # shows them.
                self.assertLessEqual(min(closures[-30:]), self.OTHERS_LIMIT,
                                     "%s: counts of the closures held beside each request: %r" % (mode, closures))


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
