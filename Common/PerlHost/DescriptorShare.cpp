// A script's share of the C runtime's descriptor table, which every request
// of the process draws from: the host counts the descriptors it opened for
// the script (files, duplicates, pipes) and not yet closed, and past the
// script's limit an open fails with EMFILE, as it does when the whole table
// is taken, in that script only. A descriptor closed by some other way than
// the host's stays counted, so the share can only come out smaller.
#include "ExtHost.h"

#include <cerrno>

bool ExtHost::NoRoomForDescriptors(int wanted)
{
    if (openFileLimit == 0 || countedFds.Count() + wanted <= static_cast<int>(openFileLimit))
        return false;
    errno = EMFILE;
    return true;
}

int ExtHost::Counted(int fd)
{
    if (fd >= 0 && openFileLimit != 0)
        countedFds.Add(fd);
    return fd;
}

int ExtHost::CloseCounted(int fd)
{
    countedFds.Remove(fd);
    return defaultLIO->pClose(defaultLIO, fd);
}
