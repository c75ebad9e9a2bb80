// The host's bookkeeping containers on their own: the growable descriptor
// set and the 512-slot table of open streams.
#include "FdSet.h"
#include "OpenStreamTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Exercises both containers through their public calls alone. The FdSet tests add and remove
// numbers, then compare the whole content in order through this helper, which reads the set by
// index up to Count. The OpenStreamTable tests record and forget made-up stream pointers and look
// at slots by index. Each test builds its own containers, so no state passes between them.
std::vector<int> Members(const FdSet& set)
{
    std::vector<int> members;
    for (int i = 0; i < set.Count(); ++i)
        members.push_back(set.At(i));
    return members;
}

FILE* FakeStream(int n)
{
    // No real FILE stands at these addresses; they serve only as identities. The offset keeps
    // stream 0 from being null, which is how an empty slot reads, and the factor 16 keeps the
    // streams apart: 0x10000, 0x10010 and so on.
    return reinterpret_cast<FILE*>(static_cast<uintptr_t>(0x10000 + n * 16));
}

TEST(FdSet, AddRemoveAndMembershipByCase)
{
    // Each case starts from an empty set, adds, then removes, and states
    // the members left in order.
    struct Case {
        const char* what;
        std::vector<int> added;
        // A value listed here must not appear in expected too, since the last loop requires it to
        // be absent.
        std::vector<int> removed;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"a descriptor added twice is one member", {5, 5}, {}, {5}},
        {"removal keeps the order of the others", {1, 2, 3, 4}, {2}, {1, 3, 4}},
        {"removing the last member", {1, 2, 3}, {3}, {1, 2}},
        {"removing the only member empties the set", {7}, {7}, {}},
        {"removing a non-member changes nothing", {1, 2}, {9}, {1, 2}},
        {"descriptors 0 to 2 and negative values are ordinary members", {0, -1, 2}, {-1}, {0, 2}},
    };
    for (const Case& c : cases) {
        FdSet set;
        for (int fd : c.added)
            set.Add(fd);
        for (int fd : c.removed)
            set.Remove(fd);
        EXPECT_EQ(c.expected, Members(set)) << c.what;
        for (int fd : c.expected)
            EXPECT_TRUE(set.Contains(fd)) << c.what << ": " << fd;
        for (int fd : c.removed)
            EXPECT_FALSE(set.Contains(fd)) << c.what << ": " << fd;
    }
}

TEST(FdSet, GrowsBySixteenKeepingOrder)
{
    FdSet set;
    EXPECT_EQ(16, set.Capacity());
    std::vector<int> expected;
    for (int fd = 100; fd < 140; ++fd) {
        set.Add(fd);
        expected.push_back(fd);
        // The index of the newest member decides: 115 is the 16th and still fits in 16, 116 brings
        // 32, and 132 brings 48.
        EXPECT_EQ(fd - 100 < 16 ? 16 : fd - 100 < 32 ? 32 : 48, set.Capacity()) << "after adding " << fd;
    }
    set.Remove(100);
    set.Remove(125);
    // Index 25 goes first, because erasing the front would move 125 down to index 24.
    expected.erase(expected.begin() + 25);
    expected.erase(expected.begin());
    EXPECT_EQ(expected, Members(set));
    EXPECT_EQ(48, set.Capacity()) << "the block never shrinks";
}

TEST(OpenStreamTable, RecordForgetAndFullTable)
{
    OpenStreamTable table;
    for (int i = 0; i < OpenStreamTable::SlotCount; ++i)
        ASSERT_EQ(nullptr, table.At(i));

    for (int i = 0; i < OpenStreamTable::SlotCount; ++i)
        table.Record(FakeStream(i));
    FILE* extra = FakeStream(9999);
    table.Record(extra);
    for (int i = 0; i < OpenStreamTable::SlotCount; ++i)
        ASSERT_NE(extra, table.At(i)) << "a 513th stream is not recorded";

    // A freed slot goes to the next new stream.
    table.Forget(FakeStream(40));
    // Relies on the fill above having put stream 40 in slot 40.
    EXPECT_EQ(nullptr, table.At(40));
    table.Record(extra);
    EXPECT_EQ(extra, table.At(40));

    // Forgetting an unknown stream changes nothing.
    table.Forget(FakeStream(20000));
    for (int i = 0; i < OpenStreamTable::SlotCount; ++i)
        EXPECT_NE(nullptr, table.At(i)) << "slot " << i;
}

TEST(OpenStreamTable, RecordingAgainKeepsOneSlotEvenWithAnEarlierGap)
{
    OpenStreamTable table;
    table.Record(FakeStream(1));
    table.Record(FakeStream(2));
    table.Forget(FakeStream(1));
    // Stream 2 sits in slot 1 behind the empty slot 0. Taking the first gap without searching the
    // remaining slots would record it twice.
    table.Record(FakeStream(2));
    EXPECT_EQ(nullptr, table.At(0));
    EXPECT_EQ(FakeStream(2), table.At(1));
    // The gap is taken by the next stream.
    table.Record(FakeStream(3));
    EXPECT_EQ(FakeStream(3), table.At(0));
}

} // namespace
