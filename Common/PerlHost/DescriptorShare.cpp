// A script's share of the C runtime's descriptor table (DescriptorShare.h)
// and the host's operations on it: whether `wanted` more would pass the
// script's limit (errno EMFILE then), the count of a descriptor the host
// opened (answered as given), and the close of a descriptor through Perl's
// table. A descriptor closed by some other way than the host's stays
// counted, so the share can only come out smaller.
#include "DescriptorShare.h"

#include "ExtHost.h"
#include "KeptLibraryFiles.h"

#include <cerrno>

bool DescriptorShare::NoRoomFor(int wanted) const
{
    return openFileLimit != 0 && countedFds.Count() + wanted > static_cast<int>(openFileLimit);
}

void DescriptorShare::Count(int fd)
{
    if (fd >= 0 && openFileLimit != 0)
        countedFds.Add(fd);
}

bool ExtHost::NoRoomForDescriptors(int wanted)
{
    if (!descriptorShare.NoRoomFor(wanted))
        return false;
    errno = EMFILE;
    return true;
}

int ExtHost::Counted(int fd)
{
    descriptorShare.Count(fd);
    return fd;
}

int ExtHost::CloseCounted(int fd)
{
    descriptorShare.Uncount(fd);
    // A library file waits for the next request that reads it; not one the
    // script may have locked (a lock goes with the last close).
    if (lockedFiles)
        KeptLibraryFiles::Forget(fd);
    else if (KeptLibraryFiles::Keep(fd))
        return 0;
    return defaultLIO->pClose(defaultLIO, fd);
}
