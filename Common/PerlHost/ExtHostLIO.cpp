// The host's low-level-I/O operations (IPerlLIO). Each passes its arguments
// to the same entry of Perl's default low-level-I/O table and answers its
// answer. The operations on descriptors that may stand for the script's
// standard streams (open, close, dup, seek, stat, ...) are in
// StandardDescriptors.cpp; reads and writes in StreamRedirection.cpp; the
// file-creation mask in ProcessState.cpp.
#include "ExtHost.h"
#include "PerlEntryPoints.h"

#include <cstring>

int ExtHost::Access(const char* path, int mode)
{
    return defaultLIO->pAccess(defaultLIO, path, mode);
}

int ExtHost::Chmod(const char* path, int mode)
{
    return defaultLIO->pChmod(defaultLIO, path, mode);
}

int ExtHost::Chown(const char* path, uid_t owner, gid_t group)
{
    return defaultLIO->pChown(defaultLIO, path, owner, group);
}

int ExtHost::Link(const char* existing, const char* created)
{
    return defaultLIO->pLink(defaultLIO, existing, created);
}

// Perl's own lstat first asks the file system about the path as given,
// which takes a relative path from the process's current directory (perl.exe
// keeps that the script's; here every request shares it). So the path is
// first made full from the interpreter's own current directory, as its other
// file operations do; `unlink`, `-l` and glob's file tests depend on it.
int ExtHost::Lstat(const char* path, Stat_t* buffer)
{
    char fullName[MAX_PATH + 1];
    if (path && interpreter && PerlEntryPoints.Perl_IDir_ptr && std::strlen(path) <= MAX_PATH) {
        struct IPerlDir* directory = *PerlEntryPoints.Perl_IDir_ptr(interpreter);
        const char* mapped = directory->pMapPathA(directory, path);
        if (mapped && std::strlen(mapped) <= MAX_PATH) {
            std::memmove(fullName, mapped, std::strlen(mapped) + 1);
            path = fullName;
        }
    }
    return defaultLIO->pLstat(defaultLIO, path, buffer);
}

char* ExtHost::Mktemp(char* pattern)
{
    return defaultLIO->pMktemp(defaultLIO, pattern);
}

int ExtHost::Rename(const char* from, const char* to)
{
    return defaultLIO->pRename(defaultLIO, from, to);
}

char* ExtHost::Tmpnam(char* buffer)
{
    return defaultLIO->pTmpnam(defaultLIO, buffer);
}

int ExtHost::Unlink(const char* path)
{
    return defaultLIO->pUnlink(defaultLIO, path);
}

int ExtHost::Utime(const char* path, struct utimbuf* times)
{
    return defaultLIO->pUtime(defaultLIO, path, times);
}

int ExtHost::SymLink(const char* target, const char* link)
{
    return defaultLIO->pSymLink(defaultLIO, target, link);
}

int ExtHost::ReadLink(const char* path, char* buffer, size_t size)
{
    return defaultLIO->pReadLink(defaultLIO, path, buffer, size);
}

int ExtHost::NameStat(const char* path, Stat_t* buffer)
{
    return defaultLIO->pNameStat(defaultLIO, path, buffer);
}
