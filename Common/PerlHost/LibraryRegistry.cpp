#include "LibraryRegistry.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Holds a critical section for the life of a scope.
class RegistryLockHold {
public:
    explicit RegistryLockHold(CRITICAL_SECTION& lock)
        : lock(lock)
    {
        EnterCriticalSection(&lock);
    }
    ~RegistryLockHold() { LeaveCriticalSection(&lock); }
    RegistryLockHold(const RegistryLockHold&) = delete;
    RegistryLockHold& operator=(const RegistryLockHold&) = delete;

private:
    CRITICAL_SECTION& lock;
};

char* LowerCaseCopy(const char* name)
{
    size_t length = std::strlen(name);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy)
        return nullptr;
    for (size_t i = 0; i <= length; ++i)
        copy[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    return copy;
}

bool IsAbsolutePath(const char* name)
{
    bool drive =
        std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' && (name[2] == '\\' || name[2] == '/');
    bool unc = (name[0] == '\\' || name[0] == '/') && (name[1] == '\\' || name[1] == '/');
    return drive || unc;
}

} // namespace

LibraryRegistry ExtensionLibraries;

LibraryRegistry::LibraryRegistry()
    : firstEntry(nullptr)
{
    InitializeCriticalSection(&registryLock);
}

LibraryRegistry::~LibraryRegistry()
{
    ReleaseAll();
}

HMODULE LibraryRegistry::Load(const char* name)
{
    // Perl loads an extension so that the libraries it depends on are found
    // beside it; that search order is only defined for a full path.
    if (IsAbsolutePath(name))
        return LoadLibraryExA(name, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    return LoadLibraryA(name);
}

HMODULE LibraryRegistry::FindOrLoad(const char* name)
{
    if (!name)
        return nullptr;
    RegistryLockHold hold(registryLock);

    for (LibraryEntry* entry = firstEntry; entry; entry = entry->nextEntry)
        if (entry->libraryName && _stricmp(entry->libraryName, name) == 0)
            return entry->moduleHandle;

    LibraryEntry* entry = new (std::nothrow) LibraryEntry{nullptr, nullptr, nullptr};
    if (!entry)
        return nullptr;
    entry->moduleHandle = Load(name);
    if (!entry->moduleHandle) {
        // Keep the load's last error for the caller to report.
        delete entry;
        return nullptr;
    }
    // Without a copy of the name the library still counts as loaded; it is
    // freed at unload but never found by name.
    entry->libraryName = LowerCaseCopy(name);
    entry->nextEntry = firstEntry;
    firstEntry = entry;
    return entry->moduleHandle;
}

int LibraryRegistry::EntryCount()
{
    RegistryLockHold hold(registryLock);
    int count = 0;
    for (LibraryEntry* entry = firstEntry; entry; entry = entry->nextEntry)
        ++count;
    return count;
}

void LibraryRegistry::ReleaseAll()
{
    {
        RegistryLockHold hold(registryLock);
        LibraryEntry* entry = firstEntry;
        while (entry) {
            LibraryEntry* next = entry->nextEntry;
            FreeLibrary(entry->moduleHandle);
            std::free(entry->libraryName);
            delete entry;
            entry = next;
        }
        firstEntry = nullptr;
    }
    DeleteCriticalSection(&registryLock);
}
