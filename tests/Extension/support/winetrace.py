"""Running Windows programs of the build under Wine and reading back the
events they report: with WINEDEBUG=fixme+advapi,+eventlog, Wine's ReportEventA
prints its type and identifier on the advapi channel and each insertion string
on the eventlog channel, all on the process's standard error."""

import os
import re
import shutil
import subprocess
import tempfile
from dataclasses import dataclass, field

DIST = os.environ.get("TOBRIN_DIST", "")
ROOT = os.environ.get("TOBRIN_ROOT", "")
TEST_PROGRAMS = os.path.join(DIST, "tests")
WINE_RUN = os.path.join(ROOT, "tools", "wine-run")

EVENTLOG_ERROR_TYPE = 1
EVENTLOG_WARNING_TYPE = 2
EVENTLOG_INFORMATION_TYPE = 4

EVENT_PERL_LIBRARY_FAILED = 0xC0000002
EVENT_LOG_FILE_OPEN_FAILED = 0xC0000004
EVENT_ERRORS_LOGGED = 0x800003E8
EVENT_EXTENSION_STARTED = 0x40001388
EVENT_EXTENSION_STOPPED = 0x40001389

_REPORT = re.compile(r":fixme:advapi:ReportEventA \([0-9A-Fa-f]+,0x([0-9a-fA-F]+),0x[0-9a-fA-F]+,0x([0-9a-fA-F]+),")
_STRING = re.compile(r':eventlog:ReportEventW L"(.*)"$')
_ESCAPE = re.compile(r"\\(x[0-9a-fA-F]{4}|.)")


@dataclass
class Event:
    type: int
    identifier: int
    strings: list = field(default_factory=list)


@dataclass
class Run:
    returncode: int
    output: str
    events: list

    def with_id(self, identifier):
        return [e for e in self.events if e.identifier == identifier]


def _unescape(text):
    def plain(match):
        code = match.group(1)
        if code.startswith("x") and len(code) == 5:
            return chr(int(code[1:], 16))
        return {"n": "\n", "r": "\r", "t": "\t"}.get(code, code)
    return _ESCAPE.sub(plain, text)


def parse_events(trace):
    events = []
    for line in trace.splitlines():
        report = _REPORT.search(line)
        if report:
            events.append(Event(int(report.group(1), 16), int(report.group(2), 16)))
            continue
        string = _STRING.search(line)
        if string and events:
            events[-1].strings.append(_unescape(string.group(1)))
    return events


def probe_facts(output):
    """A probe's lines ("word rest of line") as a dictionary."""
    found = {}
    for line in output.replace("\r\n", "\n").splitlines():
        word, _, rest = line.partition(" ")
        found[word] = rest
    return found


def windows_path(path):
    """The Wine path of a host path (through the Z: drive)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_traced(args, cwd=None, env=None):
    """Runs a Windows program with event tracing on; `args` are Windows-side."""
    environment = dict(os.environ)
    environment["WINEDEBUG"] = "fixme+advapi,+eventlog"
    environment.update(env or {})
    done = subprocess.run([WINE_RUN] + list(args), cwd=cwd, env=environment,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    output = done.stdout.decode("latin-1").replace("\r\n", "\n")
    return Run(done.returncode, output, parse_events(done.stderr.decode("latin-1")))


def run_quietly(args, cwd=None):
    environment = dict(os.environ)
    environment["WINEDEBUG"] = "-all"
    return subprocess.run([WINE_RUN] + list(args), cwd=cwd, env=environment,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)


class ScratchFolder:
    """A host folder for one test, removed afterwards."""

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="tobrin-ext-")
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)

    def sub(self, *parts):
        path = os.path.join(self.path, *parts)
        os.makedirs(path, exist_ok=True)
        return path


SETTINGS_KEY = r"HKEY_LOCAL_MACHINE\SOFTWARE\Quorvane\Tobrin"


class SettingsKey:
    """The extension's settings key in the prefix's registry, written for a
    test through regedit and put back as it was afterwards."""

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="tobrin-reg-")
        self.saved = os.path.join(self.folder, "saved.reg")
        exported = run_quietly(["regedit", "/e", windows_path(self.saved), SETTINGS_KEY])
        if exported.returncode != 0 or not os.path.exists(self.saved):
            self.saved = None
        return self

    def __exit__(self, *exc):
        self.clear()
        if self.saved:
            run_quietly(["regedit", "/s", windows_path(self.saved)])
        shutil.rmtree(self.folder, ignore_errors=True)

    def write(self, values, key_exists=True):
        """Replaces the key by one holding `values`, lines of a .reg file
        ('"Name"=dword:00000001'); no key at all when key_exists is false."""
        lines = ["REGEDIT4", "", "[-" + SETTINGS_KEY + "]", ""]
        if key_exists and values is not None:
            lines += ["[" + SETTINGS_KEY + "]"] + list(values) + [""]
        path = os.path.join(self.folder, "case.reg")
        with open(path, "w", newline="\r\n") as reg:
            reg.write("\n".join(lines) + "\n")
        done = run_quietly(["regedit", "/s", windows_path(path)])
        if done.returncode != 0:
            raise RuntimeError("regedit failed: " + done.stderr.decode("latin-1"))

    def value_names(self):
        """The names of the values the key holds now, sorted."""
        path = os.path.join(self.folder, "now.reg")
        run_quietly(["regedit", "/e", windows_path(path), SETTINGS_KEY])
        if not os.path.exists(path):
            return []
        with open(path, "rb") as exported:
            text = exported.read()
        text = text.decode("utf-16") if text.startswith(b"\xff\xfe") else text.decode("latin-1")
        return sorted(re.findall(r'^"([^"]+)"=', text, re.MULTILINE))

    def clear(self):
        self.write(None, key_exists=False)
