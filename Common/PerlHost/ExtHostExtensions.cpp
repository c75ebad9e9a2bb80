// Compiled Perl extensions: the DynaLoader bootstrap that every interpreter
// gets, and the loading of extension libraries through the process's
// library registry, so that each is loaded once and stays loaded.
#include "ExtHost.h"

#include "LibraryRegistry.h"
#include "PerlEntryPoints.h"

#include <cstring>

namespace {

const char ThreadsGuardName[] = "TobrinThreads.dll";

const char DynaLoaderBootName[] = "DynaLoader::boot_DynaLoader";
const char DynaLoaderBootFile[] = "..\\Common\\PerlHost\\ExtHost";

} // namespace

// Perl's own operating-system extras first (the Win32 functions), then $^X
// and the bootstrap of DynaLoader, under the interpreter PerlParse made
// current (before the script's first line is compiled).
void ExtHost::InitOSExtras()
{
    defaultStdIO->pInitOSExtras(defaultStdIO);
    NamePerlExecutable();
    PerlEntryPoints.Perl_newXS(static_cast<PerlInterpreter*>(PerlEntryPoints.Perl_get_context()), DynaLoaderBootName,
                               PerlEntryPoints.boot_DynaLoader, DynaLoaderBootFile);
}

// A thread's interpreter would be cloned onto Perl's own default tables: its
// output would reach the server's standard output instead of the response,
// and its I/O would bypass the request. So the threads extension is loaded
// through TobrinThreads.dll (beside this module), whose boot runs the real
// one and then makes threads->create croak (threads->new and async are
// aliases of it). Without that
// library, loading the extension itself croaks. Either way the script gets
// an ordinary Perl error, which `eval` catches.
bool ExtHost::IsThreadsLibrary(const char* fileName)
{
    const char* base = fileName;
    for (const char* c = fileName; *c; ++c)
        if (*c == '/' || *c == '\\')
            base = c + 1;
    return _stricmp(base, "threads.dll") == 0;
}

void* ExtHost::LoadThreadsLibrary(const char* name)
{
    HMODULE real = ExtensionLibraries.FindOrLoad(name);
    if (!real)
        return nullptr;
    HMODULE guard = nullptr;
    char guardPath[MAX_PATH + 1];
    HMODULE self = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&ThreadsGuardName), &self)) {
        DWORD length = GetModuleFileNameA(self, guardPath, sizeof guardPath);
        char* slash = length > 0 && length < sizeof guardPath ? std::strrchr(guardPath, '\\') : nullptr;
        if (slash && static_cast<size_t>(slash + 1 - guardPath) + std::strlen(ThreadsGuardName) < sizeof guardPath) {
            std::strcpy(slash + 1, ThreadsGuardName);
            guard = ExtensionLibraries.FindOrLoad(guardPath);
        }
    }
    using BootFunction = void (*)(PerlInterpreter*, CV*);
    using SetBoot =
        void (*)(BootFunction, decltype(PerlEntryPoints.Perl_newXS), decltype(PerlEntryPoints.Perl_croak_nocontext));
    auto setBoot =
        guard ? reinterpret_cast<SetBoot>(reinterpret_cast<void*>(GetProcAddress(guard, "TobrinThreadsSetBoot")))
              : nullptr;
    auto boot = reinterpret_cast<BootFunction>(reinterpret_cast<void*>(GetProcAddress(real, "boot_threads")));
    if (!setBoot || !boot)
        PerlEntryPoints.Perl_croak_nocontext("Perl threads are not supported in Tobrin "
                                             "(a script's threads cannot share its request)");
    setBoot(boot, PerlEntryPoints.Perl_newXS, PerlEntryPoints.Perl_croak_nocontext);
    return guard;
}

// The name DynaLoader gives may be relative (an @INC entry such as "lib")
// and may use forward slashes. As Perl does, it is taken relative to the
// interpreter's own current directory, not the process's, which all
// requests share; the registry then sees one full name per file.
void* ExtHost::DynaLoader(const char* fileName)
{
    if (!fileName)
        return nullptr;
    char fullName[MAX_PATH + 1];
    const char* name = fileName;
    size_t length = std::strlen(fileName);
    if (length <= MAX_PATH) {
        std::memcpy(fullName, fileName, length + 1);
        for (char* c = fullName; *c; ++c)
            if (*c == '/')
                *c = '\\';
        struct IPerlDir* directory = *PerlEntryPoints.Perl_IDir_ptr(interpreter);
        const char* mapped = directory->pMapPathA(directory, fullName);
        if (mapped && std::strlen(mapped) <= MAX_PATH)
            std::memmove(fullName, mapped, std::strlen(mapped) + 1);
        name = fullName;
    }
    if (IsThreadsLibrary(name))
        return LoadThreadsLibrary(name);
    return ExtensionLibraries.FindOrLoad(name);
}
