// Reports the extension's own events to the system event log under the
// source "PerlMsg". Their texts live in the module's message table.
#pragma once

#include <windows.h>

class EventReporter {
public:
    // Registers the source on the local computer; on failure every later
    // report is skipped. The source is never deregistered.
    static void Register();

    // One ReportEventA call: category 0, no user, no binary data.
    static void Report(WORD type, DWORD identifier, WORD count, const char** strings);

    static void ReportLogFileOpenFailed();
    static void ReportErrorsLogged(const char* logPath);
    static void ReportPerlLibraryFailed(const char* perlLibraryPath);
    static void ReportExtensionStarted();
    static void ReportExtensionStopped();
    // Warm interpreters could not be set up; `reason` says why.
    static void ReportWarmInterpretersRefused(const char* reason);

private:
    static HANDLE source;
};
