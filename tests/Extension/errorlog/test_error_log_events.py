"""The events the error log reports: once per load of the module that errors
were logged, and every time the log file cannot be opened."""

import os
import unittest

from support import winetrace as wt

PROBE = os.path.join(wt.TEST_PROGRAMS, "ErrorLogProbe.exe")


def append(folder, count):
    return wt.run_traced([PROBE, wt.windows_path(folder), str(count)])


class ErrorLogEvents(unittest.TestCase):

    def expect_errors_logged_once(self, run, log_path):
        logged = run.with_id(wt.EVENT_ERRORS_LOGGED)
        self.assertEqual(1, len(logged), run.events)
        self.assertEqual(wt.EVENTLOG_WARNING_TYPE, logged[0].type)
        self.assertEqual(["Tobrin.dll", log_path], logged[0].strings)

    def test_first_append_reports_once(self):
        with wt.ScratchFolder() as scratch:
            run = append(scratch.path, 3)
            self.assertEqual("appended 3\n", run.output)
            self.expect_errors_logged_once(run, wt.windows_path(scratch.path) + "\\Tobrin-Err.log")
            self.assertEqual(1, len(run.events), "nothing else is reported")
            with open(os.path.join(scratch.path, "Tobrin-Err.log"), "rb") as log:
                self.assertEqual(3, log.read().count(b"probe error\r\n"))

    def test_unopenable_log_is_reported_every_time(self):
        with wt.ScratchFolder() as scratch:
            missing = os.path.join(scratch.path, "missing")
            run = append(missing, 2)
            self.assertEqual("appended 2\n", run.output)
            self.expect_errors_logged_once(run, wt.windows_path(missing) + "\\Tobrin-Err.log")
            failed = run.with_id(wt.EVENT_LOG_FILE_OPEN_FAILED)
            self.assertEqual(2, len(failed))
            for event in failed:
                self.assertEqual(wt.EVENTLOG_ERROR_TYPE, event.type)
                self.assertEqual(["Tobrin.dll was unable to open Tobrin-Err.log"], event.strings)
            self.assertEqual(wt.EVENT_LOG_FILE_OPEN_FAILED, run.events[0].identifier,
                             "the failed open is reported before the one-time event")


if __name__ == "__main__":
    unittest.main()
