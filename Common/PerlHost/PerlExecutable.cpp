// $^X: Perl sets it to the program of the process, which inside a web
// server is the server itself, so `system $^X, '-e', ...` would start a
// second server. The host names perl.exe beside the Perl library instead,
// the program that runs Perl outside the server.
#include "ExtHost.h"

#include "PerlEntryPoints.h"

#include <string>

namespace {

// "<folder of Perl56.dll>\perl.exe", found from the address of one of the
// library's functions; empty when the library cannot be named.
std::string FindPerlExecutable()
{
    HMODULE library = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(PerlEntryPoints.perl_parse), &library))
        return std::string();
    char name[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(library, name, sizeof name);
    if (length == 0 || length >= sizeof name)
        return std::string();
    std::string path(name, length);
    size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos)
        return std::string();
    return path.substr(0, slash + 1) + "perl.exe";
}

} // namespace

void ExtHost::NamePerlExecutable()
{
    if (!PerlProcessEntryPoints.Perl_get_sv || !PerlProcessEntryPoints.Perl_sv_setpv)
        return;
    // Worked out once, by the first request (a thread-safe initialisation).
    static const std::string path = FindPerlExecutable();
    if (path.empty())
        return;
    PerlInterpreter* perl = static_cast<PerlInterpreter*>(PerlEntryPoints.Perl_get_context());
    SV* caretX = PerlProcessEntryPoints.Perl_get_sv(perl, "\030", GV_ADD);
    if (caretX)
        PerlProcessEntryPoints.Perl_sv_setpv(perl, caretX, path.c_str());
}
