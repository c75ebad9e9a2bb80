"""Start-up and shut-down of a build of the module, loaded as a web server
loads it: where Perl56.dll is found, a missing or incomplete Perl library
refusing the load, and the start and stop events."""

import os
import shutil
import unittest

from support import winetrace as wt

PROBE = os.path.join(wt.TEST_PROGRAMS, "ModuleProbe.exe")
MODULE = os.path.join(wt.TEST_PROGRAMS, "TobrinTestModule.dll")
FAKE_PERL = {name: os.path.join(wt.TEST_PROGRAMS, "fake-perl-%s.dll" % name)
             for name in ("complete", "no-safesysfree", "several-missing", "no-sys-init3", "no-fdopen")}


class Layout:
    """app/ holds the probe, ext/ the module (as Tobrin.dll) and search/ a
    folder on the system's search path; each may get a Perl56.dll."""

    def __init__(self, scratch, beside=None, on_search_path=None):
        self.app = scratch.sub("app")
        self.ext = scratch.sub("ext")
        self.search = scratch.sub("search")
        shutil.copy(PROBE, self.app)
        shutil.copy(MODULE, os.path.join(self.ext, "Tobrin.dll"))
        if beside:
            shutil.copy(FAKE_PERL[beside], os.path.join(self.ext, "Perl56.dll"))
        if on_search_path:
            shutil.copy(FAKE_PERL[on_search_path], os.path.join(self.search, "Perl56.dll"))

    def load(self):
        run = wt.run_traced([wt.windows_path(os.path.join(self.app, "ModuleProbe.exe")),
                             wt.windows_path(os.path.join(self.ext, "Tobrin.dll"))],
                            cwd=self.app, env={"WINEPATH": wt.windows_path(self.search)})
        return run, wt.probe_facts(run.output)

    def beside_module(self, name):
        return wt.windows_path(os.path.join(self.ext, name))


class StartUp(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.settings = wt.SettingsKey().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.settings.__exit__(None, None, None)

    def load(self, events_enabled, **layout):
        self.settings.write(['"EnableEventLogMsgs"=dword:0000000%d' % int(events_enabled)])
        with wt.ScratchFolder() as scratch:
            where = Layout(scratch, **layout)
            run, found = where.load()
            return where, run, found

    def assert_same_path(self, expected, actual):
        self.assertEqual(expected.lower(), actual.lower())

    def test_perl_beside_the_module_is_preferred(self):
        where, run, found = self.load(True, beside="complete", on_search_path="complete")
        self.assertEqual("1", found["loaded"], run.output)
        self.assert_same_path(where.beside_module("Perl56.dll"), found["perl"])
        self.assert_same_path(where.beside_module("Tobrin.dll"), found["module-path"])
        self.assertEqual("00040000 Moradel", found["version"])
        self.assertEqual("released", found["perl-after-unload"])
        pid = found["pid"]
        self.assertEqual([(wt.EVENTLOG_INFORMATION_TYPE, wt.EVENT_EXTENSION_STARTED, ["Tobrin.dll", pid]),
                          (wt.EVENTLOG_INFORMATION_TYPE, wt.EVENT_EXTENSION_STOPPED, ["Tobrin.dll", pid])],
                         [(e.type, e.identifier, e.strings) for e in run.events])

    def test_perl_found_by_the_systems_search(self):
        where, run, found = self.load(False, on_search_path="complete")
        self.assertEqual("1", found["loaded"], run.output)
        self.assert_same_path(wt.windows_path(os.path.join(where.search, "Perl56.dll")), found["perl"])
        self.assertEqual([], run.events, "no failure, and start and stop are not reported when disabled")

    def test_missing_or_incomplete_perl_refuses_the_load(self):
        cases = [
            ("no Perl library anywhere", dict()),
            ("a library lacking Perl_safesysfree", dict(beside="no-safesysfree")),
            ("a library lacking several functions", dict(beside="several-missing")),
            ("a library lacking Perl_sys_init3", dict(beside="no-sys-init3")),
            ("a library lacking PerlIO_fdopen", dict(beside="no-fdopen")),
            ("an incomplete library beside the module wins over a complete one",
             dict(beside="no-safesysfree", on_search_path="complete")),
        ]
        for events_enabled in (True, False):
            for name, layout in cases:
                with self.subTest(name, events_enabled=events_enabled):
                    where, run, found = self.load(events_enabled, **layout)
                    self.assertTrue(found["loaded"].startswith("0"), run.output)
                    self.assertEqual("released", found["perl-after-unload"],
                                     "a refused library is released again")
                    self.assertEqual([(wt.EVENTLOG_ERROR_TYPE, wt.EVENT_PERL_LIBRARY_FAILED,
                                       ["Tobrin.dll", where.beside_module("Perl56.dll")])],
                                     [(e.type, e.identifier, e.strings) for e in run.events],
                                     "only the failure is reported: no start and no stop")


if __name__ == "__main__":
    unittest.main()
