"""tools/wine-boot.sh: a test run ends the wineserver it started only when no
other registered run (./tobrin serve, another test run) is alive. Each case
runs a real wineserver in a scratch prefix of its own and the real shell
functions."""

import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.environ.get("TOBRIN_ROOT") or os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(ROOT, "tools")


def shell(prefix, script, *args):
    """Runs script with wine-env.sh and wine-boot.sh sourced, in prefix."""
    env = dict(os.environ, WINEPREFIX=prefix)
    return subprocess.run(["bash", "-c", '. "$0/wine-env.sh" && . "$0/wine-boot.sh" && ' + script, TOOLS]
                          + list(args), env=env, check=True, timeout=60, stdout=subprocess.PIPE,
                          text=True).stdout


def start_time(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(") ", 1)[1].split()[19]


class WineserverUsersTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tobrin-users-")
        self.prefix = os.path.join(self.folder, "prefix")
        os.mkdir(self.prefix)
        self.env = dict(os.environ, WINEPREFIX=self.prefix)
        # wineserver -p returns once its server runs (holds the prefix's
        # lock), so no case asks for the end of a server that has not begun
        # yet; wineserver -w ends when that server ends.
        subprocess.run(["wineserver", "-p"], env=self.env, check=True, timeout=60, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.server = subprocess.Popen(["wineserver", "-w"], env=self.env, stdin=subprocess.DEVNULL)
        self.others = []

    def tearDown(self):
        for p in self.others:
            p.kill()
            p.wait()
        if self.server.poll() is None:
            subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)
            self.server.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def run_process(self):
        p = subprocess.Popen(["sleep", "600"])
        self.others.append(p)
        return p

    def server_ended(self, expected):
        """Whether the wineserver ended: waited for up to 30 s when it should,
        watched for 2 s when it should not."""
        try:
            self.server.wait(30 if expected else 2)
            return True
        except subprocess.TimeoutExpired:
            return False

    def test_ends_the_wineserver_only_when_unused(self):
        reused = os.getpid()  # alive, but not the process that registered
        cases = [
            ("a run that is alive", lambda: [("enter", self.run_process().pid)], False),
            # (Registered while it ran: a process ended long before may have
            # left its number to a process that runs now.)
            ("a run that ended", lambda: [("enter", self.run_process().pid), ("end", None)], True),
            ("a run that left", lambda: [("enter", os.getpid()), ("leave", os.getpid())], True),
            ("a process number taken by another process", lambda: [("stale", reused)], True),
            ("no run at all", lambda: [], True),
        ]
        for what, make, should_end in cases:
            with self.subTest(what):
                self.tearDown()
                self.setUp()
                for action, pid in make():
                    if action == "end":
                        for p in self.others:
                            p.kill()
                            p.wait()
                        self.others = []
                    elif action == "stale":
                        os.makedirs(os.path.join(self.prefix, ".tobrin-users"), exist_ok=True)
                        with open(os.path.join(self.prefix, ".tobrin-users", str(pid)), "w") as f:
                            f.write(str(int(start_time(pid)) + 1) + "\n")
                    else:
                        shell(self.prefix, 'wine_user_%s "$1"' % action, str(pid))
                shell(self.prefix, "wine_end_if_unused")
                self.assertEqual(self.server_ended(should_end), should_end, what)
                left = sorted(os.listdir(os.path.join(self.prefix, ".tobrin-users"))) \
                    if os.path.isdir(os.path.join(self.prefix, ".tobrin-users")) else []
                self.assertEqual(left, [] if should_end else [str(self.others[0].pid)],
                                 "entries left after %s" % what)

    def test_a_run_that_ends_later_lets_the_next_end_it(self):
        serve = self.run_process()
        shell(self.prefix, 'wine_user_enter "$1"', str(serve.pid))
        shell(self.prefix, "wine_end_if_unused")
        self.assertFalse(self.server_ended(False), "ended under a running server")
        serve.kill()
        serve.wait()
        shell(self.prefix, "wine_end_if_unused")
        self.assertTrue(self.server_ended(True), "left running after the server ended")


if __name__ == "__main__":
    unittest.main()
