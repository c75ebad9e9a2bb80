// The streams a script opened, remembered so that the end of the request can
// close whatever was left open. 512 slots; a stream stands in at most one,
// and emptied slots stay where they are.
#pragma once

#include <cstdio>

class OpenStreamTable {
public:
    static const int SlotCount = 512;

    OpenStreamTable();

    // Puts `stream` into the lowest empty slot unless it is recorded
    // already; with every slot taken it is not recorded.
    void Record(FILE* stream);
    // Empties the slot that holds `stream`, if any.
    void Forget(FILE* stream);

    // Slot `index`, null when empty (for walking in slot order).
    FILE* At(int index) const { return slots[index]; }

private:
    FILE* slots[SlotCount];
};
