// A small growable set of runtime-library descriptors, kept in the order
// they were added. It only remembers values: it opens, closes and owns no
// descriptor.
#pragma once

class FdSet {
public:
    FdSet();
    virtual ~FdSet();
    FdSet(const FdSet&) = delete;
    FdSet& operator=(const FdSet&) = delete;

    // Adds `fd` unless it is a member already. When the block cannot grow,
    // the descriptor is left out and the members stay.
    void Add(int fd);
    // Removes `fd` when it is a member; the others keep their order.
    void Remove(int fd);
    bool Contains(int fd) const;

    // The members in order, for walking.
    int Count() const { return count; }
    int At(int index) const { return items[index]; }
    int Capacity() const { return capacity; }

private:
    static const int GrowthStep = 16;

    int* items;
    int count;
    int capacity;
};
