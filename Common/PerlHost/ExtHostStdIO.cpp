// The host's standard-I/O operations (IPerlStdIO). Each passes its arguments
// to the same entry of Perl's default standard-I/O table and answers its
// answer; opening and closing streams also keeps the open-stream table and
// the descriptor sets up to date. InitOSExtras is in ExtHostExtensions.cpp;
// the reads and writes of the standard streams are in StreamRedirection.cpp.
#include "ExtHost.h"

#include <cerrno>

// The standard streams Perl hands out stay Perl's own. (This Perl's command
// pipes are Perl I/O streams, not C runtime streams, so they cannot stand in
// for these.)
FILE* ExtHost::Stdin()
{
    return defaultStdIO->pStdin(defaultStdIO);
}

FILE* ExtHost::Stdout()
{
    return defaultStdIO->pStdout(defaultStdIO);
}

FILE* ExtHost::Stderr()
{
    return defaultStdIO->pStderr(defaultStdIO);
}

// An empty name is refused without asking Perl; a stream Perl opens is
// recorded so that the end of the request can close it.
FILE* ExtHost::StdioOpen(const char* name, const char* mode)
{
    if (name && name[0] == '\0') {
        errno = EINVAL;
        return nullptr;
    }
    errno = 0;
    FILE* stream = defaultStdIO->pOpen(defaultStdIO, name, mode);
    if (stream)
        openStreams.Record(stream);
    return stream;
}

// A stream on descriptor 0, 1 or 2 is never closed (answering success);
// any other is closed, its descriptor leaves every set and the stream is
// forgotten.
int ExtHost::StdioClose(FILE* stream)
{
    int fd = defaultStdIO->pFileno(defaultStdIO, stream);
    if (fd >= 0 && fd <= 2)
        return 0;
    int result = defaultStdIO->pClose(defaultStdIO, stream);
    if (fd > 2) {
        standardStreams.Leave(fd);
        scriptPipes.RemovePipeFd(fd);
    }
    openStreams.Forget(stream);
    return result;
}

void ExtHost::Clearerr(FILE* stream)
{
    defaultStdIO->pClearerr(defaultStdIO, stream);
}

STDCHAR* ExtHost::GetBase(FILE* stream)
{
    return defaultStdIO->pGetBase(defaultStdIO, stream);
}

int ExtHost::GetBufsiz(FILE* stream)
{
    return defaultStdIO->pGetBufsiz(defaultStdIO, stream);
}

int ExtHost::GetCnt(FILE* stream)
{
    return defaultStdIO->pGetCnt(defaultStdIO, stream);
}

STDCHAR* ExtHost::GetPtr(FILE* stream)
{
    return defaultStdIO->pGetPtr(defaultStdIO, stream);
}

int ExtHost::Flush(FILE* stream)
{
    return defaultStdIO->pFlush(defaultStdIO, stream);
}

int ExtHost::Fileno(FILE* stream)
{
    return defaultStdIO->pFileno(defaultStdIO, stream);
}

// The new stream is recorded, and its descriptor stands for whatever
// standard stream `fd` stood for.
FILE* ExtHost::Fdopen(int fd, const char* mode)
{
    FILE* stream = defaultStdIO->pFdopen(defaultStdIO, fd, mode);
    if (stream) {
        openStreams.Record(stream);
        CopyStdMembership(fd, defaultStdIO->pFileno(defaultStdIO, stream));
    }
    return stream;
}

FILE* ExtHost::Reopen(const char* name, const char* mode, FILE* stream)
{
    FILE* reopened = defaultStdIO->pReopen(defaultStdIO, name, mode, stream);
    if (reopened)
        openStreams.Record(reopened);
    return reopened;
}

void ExtHost::SetBuf(FILE* stream, char* buffer)
{
    defaultStdIO->pSetBuf(defaultStdIO, stream, buffer);
}

int ExtHost::SetVBuf(FILE* stream, char* buffer, int mode, Size_t size)
{
    return defaultStdIO->pSetVBuf(defaultStdIO, stream, buffer, mode, size);
}

void ExtHost::SetCnt(FILE* stream, int count)
{
    defaultStdIO->pSetCnt(defaultStdIO, stream, count);
}

void ExtHost::SetPtr(FILE* stream, STDCHAR* pointer)
{
    defaultStdIO->pSetPtr(defaultStdIO, stream, pointer);
}

// The runtime's streams on descriptors 0, 1 and 2 are the process's own:
// their position is asked of the script's descriptor instead.
Off_t ExtHost::Tell(FILE* stream)
{
    int fd = defaultStdIO->pFileno(defaultStdIO, stream);
    if (StandardSlots::IsSlot(fd))
        return Lseek(fd, 0, SEEK_CUR);
    return defaultStdIO->pTell(defaultStdIO, stream);
}

int ExtHost::Seek(FILE* stream, Off_t offset, int origin)
{
    int fd = defaultStdIO->pFileno(defaultStdIO, stream);
    if (StandardSlots::IsSlot(fd))
        return Lseek(fd, offset, origin) == -1 ? -1 : 0;
    return defaultStdIO->pSeek(defaultStdIO, stream, offset, origin);
}

void ExtHost::Rewind(FILE* stream)
{
    defaultStdIO->pRewind(defaultStdIO, stream);
}

FILE* ExtHost::Tmpfile()
{
    return defaultStdIO->pTmpfile(defaultStdIO);
}

int ExtHost::Getpos(FILE* stream, Fpos_t* position)
{
    return defaultStdIO->pGetpos(defaultStdIO, stream, position);
}

int ExtHost::Setpos(FILE* stream, const Fpos_t* position)
{
    return defaultStdIO->pSetpos(defaultStdIO, stream, position);
}

void ExtHost::Init()
{
    defaultStdIO->pInit(defaultStdIO);
}

FILE* ExtHost::Fdupopen(FILE* stream)
{
    return defaultStdIO->pFdupopen(defaultStdIO, stream);
}
