// The compiled Perl extensions (dynamic libraries) that scripts loaded,
// once per process. Every request runs in a fresh interpreter, but a library
// loaded for one stays loaded and is found again by name for the next, until
// the module unloads. One registry serves all request threads.
#pragma once

#include <windows.h>

class LibraryRegistry {
public:
    LibraryRegistry();
    // Frees every library and entry (ReleaseAll).
    ~LibraryRegistry();
    LibraryRegistry(const LibraryRegistry&) = delete;
    LibraryRegistry& operator=(const LibraryRegistry&) = delete;

    // The handle of the library named `name`, loading and registering it on
    // first use; names match without regard to case. Null when it cannot be
    // loaded, with the thread's last error as the load left it.
    HMODULE FindOrLoad(const char* name);

    // How many entries the list holds (for tests and diagnostics).
    int EntryCount();

private:
    struct LibraryEntry {
        LibraryEntry* nextEntry;
        HMODULE moduleHandle;
        char* libraryName; // lower case; null when no copy could be made
    };

    void ReleaseAll();
    static HMODULE Load(const char* name);

    LibraryEntry* firstEntry;
    CRITICAL_SECTION registryLock;
};

// The process's registry, a static object of the module: built before the
// module's start-up, it frees the libraries when the module unloads.
extern LibraryRegistry ExtensionLibraries;
