/*
 * Tracks streams in a fixed array by linear search; it closes none of them.
 */
#include "OpenStreamTable.h"

OpenStreamTable::OpenStreamTable()
{
    for (FILE*& slot : slots)
        slot = nullptr;
}

void OpenStreamTable::Record(FILE* stream)
{
    FILE** firstEmpty = nullptr;
    // The scan goes on past an empty slot because the stream may stand in a later one.
    for (FILE*& slot : slots) {
        if (slot == stream)
            return;
        if (!slot && !firstEmpty)
            firstEmpty = &slot;
    }
    if (firstEmpty)
        *firstEmpty = stream;
}

void OpenStreamTable::Forget(FILE* stream)
{
    for (FILE*& slot : slots) {
        if (slot == stream) {
            slot = nullptr;
            return;
        }
    }
}
