// Compiled Perl extensions: the DynaLoader bootstrap that every interpreter
// gets, and the loading of extension libraries through the process's
// library registry, so that each is loaded once and stays loaded.
#include "ExtHost.h"

#include "LibraryRegistry.h"
#include "PerlEntryPoints.h"

#include <cstring>

namespace {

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
    PerlEntryPoints.Perl_newXS(static_cast<PerlInterpreter*>(PerlEntryPoints.Perl_get_context()),
                               DynaLoaderBootName, PerlEntryPoints.boot_DynaLoader,
                               DynaLoaderBootFile);
}

// A thread's interpreter would be cloned onto Perl's own default tables: its
// output would reach the server's standard output instead of the response,
// and its I/O would bypass the request. So the threads extension is refused
// with an ordinary Perl error, which `eval { require threads }` catches.
void ExtHost::RefuseThreadsLibrary(const char* fileName)
{
    const char* base = fileName;
    for (const char* c = fileName; *c; ++c)
        if (*c == '/' || *c == '\\')
            base = c + 1;
    if (_stricmp(base, "threads.dll") == 0)
        PerlEntryPoints.Perl_croak_nocontext("Perl threads are not supported in Tobrin "
                                             "(a script's threads cannot share its request)");
}

// The name DynaLoader gives may be relative (an @INC entry such as "lib")
// and may use forward slashes. As Perl does, it is taken relative to the
// interpreter's own current directory, not the process's, which all
// requests share; the registry then sees one full name per file.
void* ExtHost::DynaLoader(const char* fileName)
{
    if (!fileName)
        return nullptr;
    RefuseThreadsLibrary(fileName);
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
    return ExtensionLibraries.FindOrLoad(name);
}
