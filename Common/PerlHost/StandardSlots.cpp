/*
 * Gives up private descriptors singly or at destruction, and finds closed slots.
 */
#include "StandardSlots.h"

#include <io.h>

StandardSlots::~StandardSlots()
{
    for (int slot = 0; slot < Count; ++slot) {
        if (target[slot] >= 0)
            _close(target[slot]);
    }
}

int StandardSlots::TakeTarget(int slot)
{
    int fd = target[slot];
    // Cleared so the destructor won't close what the caller now owns.
    target[slot] = -1;
    return fd;
}

int StandardSlots::LowestClosed() const
{
    for (int slot = 0; slot < Count; ++slot)
        if (closed[slot])
            return slot;
    return -1;
}
