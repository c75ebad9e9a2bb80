// What a script changes of the process stays with its own request: the
// file-creation mask is the host's own for each request, and the locale is
// "C" again once the request's interpreter is gone.
//
// Both are process-wide in the C runtime: a script's umask or setlocale
// would otherwise hold for every later request (a decimal comma in another
// script's numbers, files made read-only). Where the runtime has per-thread
// locales, each request's thread gets its own, reset to "C" before its
// interpreter is made, so a script's setlocale does not reach the requests
// running beside it either; the runtime under Wine (msvcrt.dll) has none,
// and there a locale a script sets holds process-wide until its request
// ends.
#include "ExtHost.h"
#include "PerlEntryPoints.h"

#include <clocale>
#include <cstring>
#include <io.h>
#include <locale.h>
#include <sys/stat.h>

namespace {

// The server's own mask, read once when the module is loaded (the runtime
// answers it only by being given a new one).
int ReadProcessMask()
{
    int mask = _umask(0);
    _umask(mask);
    return mask;
}

const int ServerMask = ReadProcessMask();

// The runtime's own switch to per-thread locales, looked up by name: the
// import library's stand-in for it does nothing.
using ConfigThreadLocale = int(__cdecl*)(int);

ConfigThreadLocale FindConfigThreadLocale()
{
    HMODULE runtime = GetModuleHandleA("msvcrt.dll");
    if (!runtime)
        return nullptr;
    return reinterpret_cast<ConfigThreadLocale>(
        reinterpret_cast<void*>(GetProcAddress(runtime, "_configthreadlocale")));
}

const ConfigThreadLocale configThreadLocale = FindConfigThreadLocale();

} // namespace

int ExtHost::ServerFileMask()
{
    return ServerMask;
}

// The mask the script set, answered and kept by the host (opens that create
// files apply it, StandardDescriptors.cpp); the runtime's stays the
// server's.
int ExtHost::Umask(int mask)
{
    int previous = fileMask;
    fileMask = mask & 0777;
    return previous;
}

namespace {

// Through Perl's setlocale lock where the library has one: the runtime's
// answer is otherwise a buffer that a script's setlocale on another thread
// may overwrite or free while it is read, and a change made here beside
// Perl's own calls hands them such a buffer.
char* SetLocale(int category, const char* locale)
{
    if (PerlProcessEntryPoints.serial_setlocale)
        return PerlProcessEntryPoints.serial_setlocale(category, locale);
    return std::setlocale(category, locale);
}

void SetCLocale()
{
    const char* current = SetLocale(LC_ALL, nullptr);
    if (!current || std::strcmp(current, "C") != 0)
        SetLocale(LC_ALL, "C");
}

} // namespace

// On the request's thread, before its interpreter is made: Perl's own locale
// set-up and every setlocale of the script then act on this thread only.
void ExtHost::ResetThreadLocale()
{
    if (!configThreadLocale)
        return;
    configThreadLocale(_ENABLE_PER_THREAD_LOCALE);
    SetCLocale();
}

void ExtHost::RestoreLocale()
{
    SetCLocale();
}
