// The module's start-up and shut-down.
#include "StartUpAndShutDown.h"

#include "ErrorLog.h"
#include "EventReporter.h"
#include "ExtensionSettings.h"
#include "ModulePath.h"
#include "PathText.h"
#include "Host/RunScript.h"
#include "PerlEntryPoints.h"
#include "ChildJobs.h"
#include "KeptLibraryFiles.h"
#include "ScriptWatchdog.h"
#include "StackOverflowGuard.h"

#include <cstring>

HMODULE PerlLibrary = nullptr;

namespace {

const char PerlLibraryName[] = "Perl56.dll";
const size_t PathBufferSize = 512;

// Set by a successful start-up: only then has shut-down anything to undo.
bool started = false;

// What an interpreter may take whatever the process's budget (ProcessMemoryLimit)
// says: an ordinary script (a CGI.pm page takes a few megabytes) is served
// while big ones, refused at the budget, give their memory back. Sixty-four
// workers at this size stay within the quarter of the address space the
// default budget leaves.
const size_t SmallInterpreterBytes = 16 * 1024 * 1024;

} // namespace

BOOL LoadPerlLibrary(char* buffer)
{
    char modulePath[PathBufferSize];
    std::memcpy(modulePath, buffer, PathBufferSize);
    modulePath[PathBufferSize - 1] = '\0';
    bool fits = PathInSameDirectory(modulePath, PerlLibraryName, buffer, PathBufferSize);

    PerlLibrary = fits ? LoadLibraryA(buffer) : nullptr;
    if (!PerlLibrary)
        PerlLibrary = LoadLibraryA(PerlLibraryName);
    if (!PerlLibrary) {
        EventReporter::ReportPerlLibraryFailed(buffer);
        return FALSE;
    }
    if (!BindPerlEntryPoints(PerlLibrary)) {
        FreeLibrary(PerlLibrary);
        PerlLibrary = nullptr;
        EventReporter::ReportPerlLibraryFailed(buffer);
        return FALSE;
    }
    return TRUE;
}

BOOL StartUp(HMODULE module)
{
    GetModulePath(module, ModulePath, sizeof ModulePath);
    UseBackslashes(ModulePath);
    EventReporter::Register();

    char perlPath[PathBufferSize];
    std::memcpy(perlPath, ModulePath, PathBufferSize);
    if (!LoadPerlLibrary(perlPath))
        return FALSE;
    if (PerlProcessEntryPoints.perl_set_process_heap_budget)
        PerlProcessEntryPoints.perl_set_process_heap_budget(ProcessMemoryLimitBytes(), SmallInterpreterBytes);

    if (ExtensionSettings.EnableEventLogMsgs)
        EventReporter::ReportExtensionStarted();
    ErrorLog::CreateLock();
    // Without the handler a script's stack overflow ends its worker thread;
    // the module still serves.
    StackOverflowGuard::Install();
    started = true;
    return TRUE;
}

void ShutDown()
{
    if (!started)
        return;
    started = false;
    // The module is pinned while warm helpers run, so this is the process's
    // end: they were ended with its other threads, before the static objects
    // they use are destroyed after this.
    WarmInterpreters::AbandonHelpers();
    if (ExtensionSettings.EnableEventLogMsgs)
        EventReporter::ReportExtensionStopped();
    // Perl56.dll may stay loaded (the compiled modules import it): its hook
    // must not lead into this module once it is gone.
    if (PerlProcessEntryPoints.win32_set_child_hook)
        PerlProcessEntryPoints.win32_set_child_hook(nullptr);
    FreeLibrary(PerlLibrary);
    PerlLibrary = nullptr;
    // Before the module (which holds the handler) is unloaded.
    StackOverflowGuard::Remove();
    // Likewise for the time limits' timer.
    ScriptWatchdog::Stop();
    // What the scripts still running started ends with the server.
    ChildJobs::EndAll();
    KeptLibraryFiles::CloseAll();
    ErrorLog::DeleteLock();
}
