// The events of the extension and how each is reported.
#include "EventReporter.h"

#include "TobrinMessages.h"

#include <cstdio>

// The identifiers are part of the extension's interface: the message table
// must keep them.
static_assert(EVENT_LOG_FILE_OPEN_FAILED == 0xC0000004, "EVENT_LOG_FILE_OPEN_FAILED");
// The top two bits of an identifier carry its severity, and the reports below pass the matching
// event type: 0x800003E8 begins with binary 10, a warning, and goes out as EVENTLOG_WARNING_TYPE.
static_assert(EVENT_ERRORS_LOGGED == 0x800003E8, "EVENT_ERRORS_LOGGED");
static_assert(EVENT_PERL_LIBRARY_FAILED == 0xC0000002, "EVENT_PERL_LIBRARY_FAILED");
static_assert(EVENT_EXTENSION_STARTED == 0x40001388, "EVENT_EXTENSION_STARTED");
static_assert(EVENT_EXTENSION_STOPPED == 0x40001389, "EVENT_EXTENSION_STOPPED");
static_assert(EVENT_WARM_INTERPRETERS_REFUSED == 0x80000006, "EVENT_WARM_INTERPRETERS_REFUSED");

// Null until Register succeeds; Report tests it, so events raised before then are dropped.
HANDLE EventReporter::source = nullptr;

namespace {

// The first insertion string names the module by its product name, whatever
// its file is called.
const char ModuleName[] = "Tobrin.dll";

// Insertion strings are text, so the process id is printed first; 16 bytes hold any 32-bit decimal
// with its sign and NUL.
void ReportWithProcessId(DWORD identifier)
{
    char processId[16];
    std::snprintf(processId, sizeof processId, "%d", static_cast<int>(GetCurrentProcessId()));
    const char* strings[] = {ModuleName, processId};
    EventReporter::Report(EVENTLOG_INFORMATION_TYPE, identifier, 2, strings);
}

} // namespace

void EventReporter::Register()
{
    source = RegisterEventSourceA(nullptr, "PerlMsg");
}

// `count` must match the entries in `strings`, since ReportEventA reads that many pointers. Its
// result is not passed on to the caller.
void EventReporter::Report(WORD type, DWORD identifier, WORD count, const char** strings)
{
    if (!source)
        return;
    ReportEventA(source, type, 0, identifier, nullptr, count, 0, strings, nullptr);
}

// ErrorLog::Append calls this while holding the log's locks, so it reports to the event log alone:
// an append from here would meet the same failing open.
void EventReporter::ReportLogFileOpenFailed()
{
    const char* strings[] = {"Tobrin.dll was unable to open Tobrin-Err.log"};
    Report(EVENTLOG_ERROR_TYPE, EVENT_LOG_FILE_OPEN_FAILED, 1, strings);
}

// ErrorLog::Append calls this for its first call only, after releasing its locks.
void EventReporter::ReportErrorsLogged(const char* logPath)
{
    const char* strings[] = {ModuleName, logPath};
    Report(EVENTLOG_WARNING_TYPE, EVENT_ERRORS_LOGGED, 2, strings);
}

void EventReporter::ReportPerlLibraryFailed(const char* perlLibraryPath)
{
    const char* strings[] = {ModuleName, perlLibraryPath};
    Report(EVENTLOG_ERROR_TYPE, EVENT_PERL_LIBRARY_FAILED, 2, strings);
}

void EventReporter::ReportExtensionStarted()
{
    ReportWithProcessId(EVENT_EXTENSION_STARTED);
}

void EventReporter::ReportExtensionStopped()
{
    ReportWithProcessId(EVENT_EXTENSION_STOPPED);
}

void EventReporter::ReportWarmInterpretersRefused(const char* reason)
{
    const char* strings[] = {ModuleName, reason};
    Report(EVENTLOG_WARNING_TYPE, EVENT_WARM_INTERPRETERS_REFUSED, 2, strings);
}
