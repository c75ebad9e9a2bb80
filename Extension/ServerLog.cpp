// Finds the server's log function once, by the program's export.
#include "ServerLog.h"

#include <windows.h>

#include <mutex>
#include <string>

namespace {

using LogFunction = void (*)(unsigned long level, const char* text);

LogFunction Find()
{
    static LogFunction function = nullptr;
    static std::once_flag looked;
    // Threads arriving together wait for one lookup; a null result is kept too, so a server
    // without the export is not searched again.
    std::call_once(looked, [] {
        function = reinterpret_cast<LogFunction>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(nullptr), "ServerLogMessage")));
    });
    return function;
}

} // namespace

void ServerLog::Write(Level level, const char* text)
{
    // The prefixed text is a temporary, freed once this call returns.
    if (LogFunction log = Find())
        log(level, (std::string("Tobrin.dll: ") + text).c_str());
}
