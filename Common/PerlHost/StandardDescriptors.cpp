// Descriptor operations that treat 0, 1 and 2 as the script's own (see
// StandardSlots.h), and that answer for every descriptor standing for the
// request's streams as a CGI script's pipe would: no position (seek and tell
// fail with ESPIPE), no truncation, a pipe's status, not a terminal. Every
// other descriptor passes to Perl's own operations. Reads and writes are in
// StreamRedirection.cpp.
#include "ExtHost.h"
#include "KeptLibraryFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace {

int Failed(int code)
{
    errno = code;
    return -1;
}

} // namespace

bool ExtHost::IsRequestFd(int fd)
{
    return standardStreams.StandsForRequest(fd);
}

void ExtHost::LeaveStandardSets(int fd)
{
    standardStreams.Leave(fd);
}

// The private descriptor a slot stands for (-1 when it stands for the
// request's stream or for nothing); any other descriptor is itself.
int ExtHost::RealFd(int fd)
{
    return StandardSlots::IsSlot(fd) ? standardSlots.Target(fd) : fd;
}

bool ExtHost::IsClosedSlot(int fd)
{
    return StandardSlots::IsSlot(fd) && standardSlots.Closed(fd);
}

void ExtHost::ReleaseSlot(int slot)
{
    LeaveStandardSets(slot);
    int target = standardSlots.TakeTarget(slot);
    if (target >= 0)
        CloseCounted(target);
}

// A descriptor of the host's own that stands for a request stream when the
// script copies one: the null device, never read or written (its
// membership of the standard sets routes its reads and writes).
int ExtHost::OpenStandIn()
{
    return _open("NUL", _O_RDWR | _O_BINARY | _O_NOINHERIT);
}

// A new descriptor takes the lowest closed slot, as a new descriptor takes
// the lowest free number under perl.exe (so `close STDOUT` then
// `open STDOUT, '>', $file` gives STDOUT the number 1 again).
int ExtHost::ClaimSlot(int fd)
{
    if (fd < 0)
        return fd;
    int slot = standardSlots.LowestClosed();
    if (slot < 0)
        return fd;
    standardSlots.SetClosed(slot, false);
    if (IsRequestFd(fd)) {
        CopyStdMembership(fd, slot);
        LeaveStandardSets(fd);
        CloseCounted(fd);
    } else {
        standardSlots.SetTarget(slot, fd);
    }
    return slot;
}

int ExtHost::LioOpen3(const char* path, int flags, int mode)
{
    // A file it creates gets the script's own file-creation mask
    // (ProcessState.cpp) beside the server's, which the runtime applies.
    if (NoRoomForDescriptors(1))
        return -1;
    int kept;
    if (KeptLibraryFiles::Open(path, flags, kept))
        return ClaimSlot(Counted(kept));
    return ClaimSlot(Counted(defaultLIO->pOpen3(defaultLIO, path, flags, mode & ~fileMask)));
}

int ExtHost::LioOpen(const char* path, int flags)
{
    if (NoRoomForDescriptors(1))
        return -1;
    int kept;
    if (KeptLibraryFiles::Open(path, flags, kept))
        return ClaimSlot(Counted(kept));
    return ClaimSlot(Counted(defaultLIO->pOpen(defaultLIO, path, flags)));
}

// The descriptor leaves every set first, whatever it is; a slot is marked
// closed (and its private descriptor closed), any other is closed by Perl.
int ExtHost::LioClose(int fd)
{
    if (StandardSlots::IsSlot(fd)) {
        if (standardSlots.Closed(fd))
            return Failed(EBADF);
        ReleaseSlot(fd);
        standardSlots.SetClosed(fd, true);
        return 0;
    }
    LeaveStandardSets(fd);
    scriptPipes.RemovePipeFd(fd);
    return CloseCounted(fd);
}

int ExtHost::Dup(int fd)
{
    if (IsClosedSlot(fd))
        return Failed(EBADF);
    if (NoRoomForDescriptors(1))
        return -1;
    if (StandardSlots::IsSlot(fd) && standardSlots.Target(fd) < 0) {
        int copy = Counted(OpenStandIn());
        if (copy == -1)
            return -1;
        CopyStdMembership(fd, copy);
        return ClaimSlot(copy);
    }
    // A copy shares the original's position: a kept original would move
    // it when it is handed out again.
    KeptLibraryFiles::Forget(RealFd(fd));
    int duplicate = Counted(defaultLIO->pDup(defaultLIO, RealFd(fd)));
    if (duplicate != -1)
        CopyStdMembership(fd, duplicate);
    return ClaimSlot(duplicate);
}

// `target` stands for what `fd` stands for afterwards, and for nothing it
// stood for before. Answers 0 on success, as the C runtime does.
int ExtHost::Dup2(int fd, int target)
{
    if (IsClosedSlot(fd))
        return Failed(EBADF);
    if (fd == target)
        return 0;
    const bool sourceIsRequest = IsRequestFd(fd);
    if (StandardSlots::IsSlot(target)) {
        int standIn = -1;
        if (!sourceIsRequest) {
            if (NoRoomForDescriptors(1))
                return -1;
            KeptLibraryFiles::Forget(RealFd(fd)); // the copy shares its position (see Dup)
            standIn = Counted(defaultLIO->pDup(defaultLIO, RealFd(fd)));
            if (standIn == -1)
                return -1;
        }
        ReleaseSlot(target);
        standardSlots.SetClosed(target, false);
        if (sourceIsRequest)
            CopyStdMembership(fd, target);
        else
            standardSlots.SetTarget(target, standIn);
        return 0;
    }
    if (!descriptorShare.Counts(target) && NoRoomForDescriptors(1))
        return -1;
    // The copy closes what `target` was, and shares the position of what
    // `fd` is (see Dup).
    KeptLibraryFiles::Forget(target);
    KeptLibraryFiles::Forget(RealFd(fd));
    int result;
    if (sourceIsRequest) {
        int standIn = OpenStandIn();
        if (standIn == -1)
            return -1;
        result = defaultLIO->pDup2(defaultLIO, standIn, target);
        defaultLIO->pClose(defaultLIO, standIn);
    } else {
        result = defaultLIO->pDup2(defaultLIO, RealFd(fd), target);
    }
    if (result != -1) {
        LeaveStandardSets(target);
        CopyStdMembership(fd, target);
        Counted(target);
    }
    return result;
}

Off_t ExtHost::Lseek(int fd, Off_t offset, int origin)
{
    if (IsRequestFd(fd))
        return Failed(ESPIPE);
    if (IsClosedSlot(fd) || RealFd(fd) < 0)
        return Failed(EBADF);
    return defaultLIO->pLseek(defaultLIO, RealFd(fd), offset, origin);
}

int ExtHost::Chsize(int fd, Off_t size)
{
    if (IsRequestFd(fd))
        return Failed(EINVAL);
    if (IsClosedSlot(fd) || RealFd(fd) < 0)
        return Failed(EBADF);
    return defaultLIO->pChsize(defaultLIO, RealFd(fd), size);
}

// A request stream reports what the C runtime reports for a pipe.
int ExtHost::FileStat(int fd, Stat_t* buffer)
{
    if (IsRequestFd(fd)) {
        std::memset(buffer, 0, sizeof *buffer);
        buffer->st_mode = _S_IFIFO | _S_IREAD | _S_IWRITE;
        buffer->st_nlink = 1;
        return 0;
    }
    if (IsClosedSlot(fd) || RealFd(fd) < 0)
        return Failed(EBADF);
    return defaultLIO->pFileStat(defaultLIO, RealFd(fd), buffer);
}

int ExtHost::Isatty(int fd)
{
    if (IsRequestFd(fd))
        return 0;
    if (IsClosedSlot(fd) || RealFd(fd) < 0) {
        errno = EBADF;
        return 0;
    }
    return defaultLIO->pIsatty(defaultLIO, RealFd(fd));
}

// The translation mode of a request stream is Perl's layers' business: the
// answer is the mode a fresh pipe has, and nothing changes.
int ExtHost::Setmode(int fd, int mode)
{
    if (IsRequestFd(fd))
        return _O_TEXT;
    if (IsClosedSlot(fd) || RealFd(fd) < 0)
        return Failed(EBADF);
    return defaultLIO->pSetmode(defaultLIO, RealFd(fd), mode);
}

int ExtHost::IOCtl(int fd, unsigned int request, char* argument)
{
    if (IsRequestFd(fd))
        return Failed(EINVAL);
    if (IsClosedSlot(fd) || RealFd(fd) < 0)
        return Failed(EBADF);
    return defaultLIO->pIOCtl(defaultLIO, RealFd(fd), request, argument);
}

int ExtHost::Flock(int fd, int operation)
{
    if (IsRequestFd(fd))
        return Failed(EINVAL);
    if (IsClosedSlot(fd) || RealFd(fd) < 0)
        return Failed(EBADF);
    lockedFiles = true;
    return LockWithinTimeLimit(RealFd(fd), operation);
}
