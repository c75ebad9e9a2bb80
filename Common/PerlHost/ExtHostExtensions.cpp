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

// Perl's own operating-system extras first (the Win32 functions), then the
// bootstrap of DynaLoader, under the interpreter PerlParse made current.
void ExtHost::InitOSExtras()
{
    defaultStdIO->pInitOSExtras(defaultStdIO);
    PerlEntryPoints.Perl_newXS(static_cast<PerlInterpreter*>(PerlEntryPoints.Perl_get_context()),
                               DynaLoaderBootName, PerlEntryPoints.boot_DynaLoader,
                               DynaLoaderBootFile);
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
    return ExtensionLibraries.FindOrLoad(name);
}
