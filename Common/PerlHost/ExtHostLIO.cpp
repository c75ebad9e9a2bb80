// The host's low-level-I/O operations (IPerlLIO). Each passes its arguments
// to the same entry of Perl's default low-level-I/O table and answers its
// answer. The operations on descriptors that may stand for the script's
// standard streams (open, close, dup, seek, stat, ...) are in
// StandardDescriptors.cpp; reads and writes in StreamRedirection.cpp; the
// file-creation mask in ProcessState.cpp.
#include "ExtHost.h"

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

int ExtHost::Lstat(const char* path, Stat_t* buffer)
{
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
