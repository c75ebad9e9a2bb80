// What each of the descriptors 0, 1 and 2 stands for in one interpreter.
// These numbers are the process's own standard descriptors, which every
// request shares with the server; a script's operations on them never reach
// them. Each number stands for the request's stream (its membership of the
// standard descriptor sets), for a private descriptor of the host's (after
// the script redirected it, e.g. `open STDOUT, '>', $file`), or for nothing
// (after the script closed it).
#pragma once

class StandardSlots {
public:
    static const int Count = 3;

    StandardSlots() = default;
    // Closes the private descriptors still standing in.
    ~StandardSlots();
    StandardSlots(const StandardSlots&) = delete;
    StandardSlots& operator=(const StandardSlots&) = delete;

    static bool IsSlot(int fd) { return fd >= 0 && fd < Count; }

    // The private descriptor `slot` stands for, or -1.
    int Target(int slot) const { return target[slot]; }
    void SetTarget(int slot, int fd) { target[slot] = fd; }
    // Answers the private descriptor `slot` stood for (-1 when none); it
    // stands for none afterwards.
    int TakeTarget(int slot);

    bool Closed(int slot) const { return closed[slot]; }
    void SetClosed(int slot, bool isClosed) { closed[slot] = isClosed; }
    // The lowest closed slot, or -1 when none is closed.
    int LowestClosed() const;

private:
    int target[Count] = {-1, -1, -1}; // a private descriptor, or -1
    bool closed[Count] = {false, false, false};
};
