// What each of the descriptors 0, 1 and 2 stands for in one interpreter.
// These numbers are the process's own standard descriptors, which every
// request shares with the server; a script's operations on them never reach
// them. Each number stands for the request's stream (its membership of the
// standard descriptor sets), for a private descriptor of the host's (after
// the script redirected it, e.g. `open STDOUT, '>', $file`), or for nothing
// (after the script closed it).
#pragma once

struct StandardSlots {
    static const int Count = 3;

    StandardSlots() = default;
    // Closes the private descriptors still standing in.
    ~StandardSlots();
    StandardSlots(const StandardSlots&) = delete;
    StandardSlots& operator=(const StandardSlots&) = delete;

    static bool IsSlot(int fd) { return fd >= 0 && fd < Count; }

    int target[Count] = {-1, -1, -1}; // a private descriptor, or -1
    bool closed[Count] = {false, false, false};
};
