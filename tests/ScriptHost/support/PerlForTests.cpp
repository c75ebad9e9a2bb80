/*
 * Binds the Perl library for in-process tests and keeps the outcome for later callers; the log
 * helpers read and delete a file in the same scratch folder.
 */
#include "PerlForTests.h"

#include "ErrorLog.h"
#include "ModulePath.h"
#include "PerlEntryPoints.h"

#include <windows.h>

#include <cstdio>
#include <mutex>

namespace {

std::once_flag loaded;
bool bound = false;
std::string failure;

std::string LogPath()
{
    return ModuleFolder().File("Tobrin-Err.log");
}

} // namespace

const TestDirectory& ModuleFolder()
{
    static TestDirectory folder;
    return folder;
}

bool LoadPerlForTests(std::string& why)
{
    // A failed attempt returns normally and so counts as done: later calls don't retry, they get
    // the same reason.
    std::call_once(loaded, [] {
        std::string path = ProgramDirectory() + "\\Perl56.dll";
        HMODULE library = LoadLibraryA(path.c_str());
        if (!library) {
            failure = "cannot load " + path;
            return;
        }
        if (!BindPerlEntryPoints(library)) {
            failure = "cannot bind the entry points of " + path;
            return;
        }
        std::snprintf(ModulePath, sizeof ModulePath, "%s", ModuleFolder().File("Tobrin.dll").c_str());
        ErrorLog::CreateLock();
        bound = true;
    });
    why = failure;
    return bound;
}

std::string ReadErrorLog()
{
    return ReadWholeFile(LogPath());
}

void ClearErrorLog()
{
    // The result is ignored, so a log that doesn't exist yet is no error.
    DeleteFileA(LogPath().c_str());
}
