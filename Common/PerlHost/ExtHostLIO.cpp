// The host's low-level-I/O operations (IPerlLIO). Each passes its arguments
// to the same entry of Perl's default low-level-I/O table and answers its
// answer. Closing and duplicating descriptors keeps the descriptor sets up
// to date. Reads and writes of the standard descriptors are in
// StreamRedirection.cpp.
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

int ExtHost::Chsize(int fd, Off_t size)
{
    return defaultLIO->pChsize(defaultLIO, fd, size);
}

// The descriptor leaves every set first, whatever it is, then Perl closes it.
int ExtHost::LioClose(int fd)
{
    stdinFds.Remove(fd);
    stdoutFds.Remove(fd);
    stderrFds.Remove(fd);
    pipeFds.Remove(fd);
    return defaultLIO->pClose(defaultLIO, fd);
}

int ExtHost::Dup(int fd)
{
    int duplicate = defaultLIO->pDup(defaultLIO, fd);
    if (duplicate != -1)
        CopyStdMembership(fd, duplicate);
    return duplicate;
}

// `target` keeps any membership it had before.
int ExtHost::Dup2(int fd, int target)
{
    int result = defaultLIO->pDup2(defaultLIO, fd, target);
    if (result != -1)
        CopyStdMembership(fd, target);
    return result;
}

int ExtHost::Flock(int fd, int operation)
{
    return defaultLIO->pFlock(defaultLIO, fd, operation);
}

int ExtHost::FileStat(int fd, Stat_t* buffer)
{
    return defaultLIO->pFileStat(defaultLIO, fd, buffer);
}

int ExtHost::IOCtl(int fd, unsigned int request, char* argument)
{
    return defaultLIO->pIOCtl(defaultLIO, fd, request, argument);
}

int ExtHost::Isatty(int fd)
{
    return defaultLIO->pIsatty(defaultLIO, fd);
}

int ExtHost::Link(const char* existing, const char* created)
{
    return defaultLIO->pLink(defaultLIO, existing, created);
}

Off_t ExtHost::Lseek(int fd, Off_t offset, int origin)
{
    return defaultLIO->pLseek(defaultLIO, fd, offset, origin);
}

int ExtHost::Lstat(const char* path, Stat_t* buffer)
{
    return defaultLIO->pLstat(defaultLIO, path, buffer);
}

char* ExtHost::Mktemp(char* pattern)
{
    return defaultLIO->pMktemp(defaultLIO, pattern);
}

int ExtHost::LioOpen3(const char* path, int flags, int mode)
{
    return defaultLIO->pOpen3(defaultLIO, path, flags, mode);
}

int ExtHost::LioOpen(const char* path, int flags)
{
    return defaultLIO->pOpen(defaultLIO, path, flags);
}

int ExtHost::Rename(const char* from, const char* to)
{
    return defaultLIO->pRename(defaultLIO, from, to);
}

int ExtHost::Setmode(int fd, int mode)
{
    return defaultLIO->pSetmode(defaultLIO, fd, mode);
}

char* ExtHost::Tmpnam(char* buffer)
{
    return defaultLIO->pTmpnam(defaultLIO, buffer);
}

int ExtHost::Umask(int mask)
{
    return defaultLIO->pUmask(defaultLIO, mask);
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
