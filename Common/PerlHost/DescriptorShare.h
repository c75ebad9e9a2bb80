// A script's share of the C runtime's descriptor table, which every request
// of the process draws from: the descriptors the host opened for the script
// (files, duplicates, pipes) and not yet closed, and the most the script
// may hold at once (0: no limit). The host counts and closes
// (DescriptorShare.cpp); past the limit an open fails with EMFILE, in that
// script only.
#pragma once

#include "FdSet.h"

class DescriptorShare {
public:
    void SetLimit(unsigned count) { openFileLimit = count; }
    // Whether `wanted` more would pass the limit.
    bool NoRoomFor(int wanted) const;
    // Counts `fd` (a descriptor, not -1) when there is a limit.
    void Count(int fd);
    void Uncount(int fd) { countedFds.Remove(fd); }
    bool Counts(int fd) const { return countedFds.Contains(fd); }

private:
    // The descriptors counted against openFileLimit.
    FdSet countedFds;
    unsigned openFileLimit = 0;
};
