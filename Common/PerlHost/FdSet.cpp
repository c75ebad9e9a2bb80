/*
 * Keeps the descriptors in one heap block that Add grows by GrowthStep and Remove closes up, so
 * the members stay contiguous and in order.
 */
#include "FdSet.h"

#include <cstdlib>
#include <cstring>

FdSet::FdSet()
    : items(static_cast<int*>(std::malloc(GrowthStep * sizeof(int)))),
      count(0),
      capacity(items ? GrowthStep : 0)
{
}

FdSet::~FdSet()
{
    std::free(items);
}

void FdSet::Add(int fd)
{
    if (Contains(fd))
        return;
    if (count == capacity) {
        // A set whose first block could not be had gets it here.
        void* grown = std::realloc(items, (capacity + GrowthStep) * sizeof(int));
        // A failed realloc leaves the old block valid, so items is replaced only after this test.
        if (!grown)
            return;
        items = static_cast<int*>(grown);
        capacity += GrowthStep;
    }
    items[count++] = fd;
}

void FdSet::Remove(int fd)
{
    if (!items)
        return;
    for (int i = 0; i < count; ++i) {
        if (items[i] != fd)
            continue;
        // Removing 5 from {3, 5, 9} finds i = 1 and moves 3 - 1 - 1 = 1 int, leaving {3, 9}.
        if (i != count - 1)
            std::memmove(&items[i], &items[i + 1], (count - i - 1) * sizeof(int));
        --count;
        return;
    }
}

bool FdSet::Contains(int fd) const
{
    if (!items)
        return false;
    for (int i = 0; i < count; ++i)
        if (items[i] == fd)
            return true;
    return false;
}
