"""The settings as a fresh load of the module reads them from the registry:
defaults, the REG_DWORD rule for switches and numbers, the REG_SZ rule for
module names, and no effect of a change while the module is loaded."""

import os
import shutil
import unittest

from support import winetrace as wt

PROBE = os.path.join(wt.TEST_PROGRAMS, "ModuleProbe.exe")
MODULE = os.path.join(wt.TEST_PROGRAMS, "TobrinTestModule.dll")
COMPLETE_PERL = os.path.join(wt.TEST_PROGRAMS, "fake-perl-complete.dll")

# EnableCGIHeader EnableDebugOutput EnableEventLogMsgs EnableImpersonate ScriptMemoryLimit ScriptTimeLimit
DEFAULTS = "1 0 0 0 256 300"

CASES = [
    ("no settings key at all", None, DEFAULTS),
    ("an empty settings key", [], DEFAULTS),
    ("2 and 4294967295 turn settings on, 0 turns the CGI header off",
     ['"EnableDebugOutput"=dword:00000002', '"EnableEventLogMsgs"=dword:ffffffff',
      '"EnableCGIHeader"=dword:00000000', '"EnableImpersonate"=dword:00000001'], "0 1 1 1 256 300"),
    ("a string \"1\" is ignored", ['"EnableDebugOutput"="1"'], DEFAULTS),
    ("four bytes of binary data are ignored", ['"EnableDebugOutput"=hex:01,00,00,00'], DEFAULTS),
    ("a 64-bit number is ignored", ['"EnableImpersonate"=hex(b):01,00,00,00,00,00,00,00'], DEFAULTS),
    ("a REG_DWORD of 8 bytes is ignored", ['"EnableImpersonate"=hex(4):01,00,00,00,00,00,00,00'], DEFAULTS),
    ("a malformed value does not spoil a well-formed one",
     ['"EnableDebugOutput"=dword:00000001', '"EnableImpersonate"="1"', '"EnableCGIHeader"=hex:00,00,00,00'],
     "1 1 0 0 256 300"),
    ("a memory limit is taken as it is, 0 included", ['"ScriptMemoryLimit"=dword:00000000'], "1 0 0 0 0 300"),
    ("the largest memory limit", ['"ScriptMemoryLimit"=dword:ffffffff'], "1 0 0 0 4294967295 300"),
    ("a memory limit as a string is ignored", ['"ScriptMemoryLimit"="64"'], DEFAULTS),
    ("a memory limit of 8 bytes is ignored", ['"ScriptMemoryLimit"=hex(4):40,00,00,00,00,00,00,00'], DEFAULTS),
    ("a time limit is taken in seconds, 0 included", ['"ScriptTimeLimit"=dword:00000000'], "1 0 0 0 256 0"),
    ("the largest time limit", ['"ScriptTimeLimit"=dword:ffffffff'], "1 0 0 0 256 4294967295"),
    ("a time limit as a string is ignored", ['"ScriptTimeLimit"="5"'], DEFAULTS),
]

WARM_DEFAULTS = "8"   # WarmPoolSize, then PreloadModules when it is not empty

WARM_CASES = [
    ("no settings key at all", None, WARM_DEFAULTS),
    ("module names and a pool size",
     ['"PreloadModules"="CGI, POSIX List::Util"', '"WarmPoolSize"=dword:00000003'], "3 CGI, POSIX List::Util"),
    ("a pool of 0", ['"WarmPoolSize"=dword:00000000'], "0"),
    ("a pool larger than 64 is cut to 64", ['"WarmPoolSize"=dword:00001000'], "64"),
    ("a pool size as a string is ignored", ['"WarmPoolSize"="3"'], WARM_DEFAULTS),
    ("module names as a number are ignored", ['"PreloadModules"=dword:00000001'], WARM_DEFAULTS),
    ("module names as an expandable string are ignored",
     ['"PreloadModules"=hex(2):43,00,47,00,49,00,00,00'], WARM_DEFAULTS),
    ("module names longer than 4096 bytes are ignored", ['"PreloadModules"="%s"' % ("A" * 4096)], WARM_DEFAULTS),
]


SHARE_DEFAULTS = "256 16"   # ScriptOpenFiles ScriptErrorLimit

SHARE_CASES = [
    ("no settings key at all", None, SHARE_DEFAULTS),
    ("both taken as they are, 0 included", ['"ScriptOpenFiles"=dword:00000000', '"ScriptErrorLimit"=dword:00000400'],
     "0 1024"),
    ("the largest values", ['"ScriptOpenFiles"=dword:ffffffff', '"ScriptErrorLimit"=dword:ffffffff'],
     "4294967295 4294967295"),
    ("strings are ignored", ['"ScriptOpenFiles"="64"', '"ScriptErrorLimit"="1"'], SHARE_DEFAULTS),
]


class Settings(unittest.TestCase):

    def setUp(self):
        self.key = wt.SettingsKey().__enter__()
        self.scratch = wt.ScratchFolder().__enter__()
        shutil.copy(MODULE, os.path.join(self.scratch.path, "Tobrin.dll"))
        shutil.copy(COMPLETE_PERL, os.path.join(self.scratch.path, "Perl56.dll"))
        self.module = wt.windows_path(os.path.join(self.scratch.path, "Tobrin.dll"))

    def tearDown(self):
        self.scratch.__exit__(None, None, None)
        self.key.__exit__(None, None, None)

    def probe(self, *extra):
        done = wt.run_quietly([PROBE, self.module] + list(extra))
        return wt.probe_facts(done.stdout.decode("latin-1"))

    def test_values_read_at_load(self):
        for name, values, expected in CASES:
            with self.subTest(name):
                if values is None:
                    self.key.clear()
                else:
                    self.key.write(values)
                self.assertEqual(expected, self.probe().get("settings"))

    def test_warm_interpreter_values_read_at_load(self):
        for name, values, expected in WARM_CASES:
            with self.subTest(name):
                if values is None:
                    self.key.clear()
                else:
                    self.key.write(values)
                self.assertEqual(expected, self.probe().get("warm-settings"))

    def test_script_share_values_read_at_load(self):
        for name, values, expected in SHARE_CASES:
            with self.subTest(name):
                if values is None:
                    self.key.clear()
                else:
                    self.key.write(values)
                self.assertEqual(expected, self.probe().get("share-settings"))

    def test_documented_settings_file_holds_the_defaults(self):
        self.key.clear()
        settings_file = os.path.join(wt.ROOT, "Extension", "tobrin-settings.reg")
        self.assertEqual(0, wt.run_quietly(["regedit", "/s", wt.windows_path(settings_file)]).returncode)
        found = self.probe()
        self.assertEqual(DEFAULTS, found.get("settings"))
        self.assertEqual(WARM_DEFAULTS, found.get("warm-settings"))
        self.assertEqual(SHARE_DEFAULTS, found.get("share-settings"))
        self.assertEqual(["EnableCGIHeader", "EnableDebugOutput", "EnableEventLogMsgs", "EnableImpersonate",
                          "PreloadModules", "ScriptErrorLimit", "ScriptMemoryLimit", "ScriptOpenFiles",
                          "ScriptTimeLimit", "WarmPoolSize"], self.key.value_names())

    def test_change_while_loaded_waits_for_the_next_load(self):
        self.key.clear()
        found = self.probe("--change", "EnableDebugOutput=1")
        self.assertEqual(DEFAULTS, found.get("settings"))
        self.assertEqual(DEFAULTS, found.get("settings-while-loaded"))
        self.assertEqual("1 1 0 0 256 300", found.get("settings-reloaded"))


if __name__ == "__main__":
    unittest.main()
