// The strlen, memchr and memcmp linked into Perl56.dll, against byte loops,
// for every start alignment within a 16-byte block, every length up to 64
// and the byte values that the word tricks can get wrong (0x00, 0x01, 0x7f,
// 0x80, 0xff), with each string or range ending at the end of a page that is
// followed by an inaccessible one: a read past the end faults. Each case
// runs with SSE2 and again on the path of processors without it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <cstring>

extern "C" {
size_t word_strlen(const char* s);
void* word_memchr(const void* buf, int c, size_t n);
int word_memcmp(const void* a, const void* b, size_t n);
void word_scans_without_sse2(int without);
}

namespace {

constexpr size_t MaxLength = 64;
constexpr size_t Alignments = 16;
const unsigned char TrickyBytes[] = {0x01, 0x80, 0xff, 0x7f, 0xfe, 0x61, 0x81, 0x02};

// One readable page followed by an inaccessible one.
class GuardedPage {
public:
    GuardedPage()
    {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        size_ = info.dwPageSize;
        base_ = static_cast<unsigned char*>(VirtualAlloc(nullptr, 2 * size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old;
        ok_ = base_ && VirtualProtect(base_ + size_, size_, PAGE_NOACCESS, &old);
    }
    ~GuardedPage()
    {
        if (base_)
            VirtualFree(base_, 0, MEM_RELEASE);
    }
    GuardedPage(const GuardedPage&) = delete;
    GuardedPage& operator=(const GuardedPage&) = delete;

    bool Ok() const { return ok_; }
    // Where n bytes start so that they end at the page's end.
    unsigned char* EndingAt(size_t n) { return base_ + size_ - n; }
    unsigned char* Middle() { return base_ + size_ / 2; }

private:
    unsigned char* base_ = nullptr;
    size_t size_ = 0;
    bool ok_ = false;
};

size_t ReferenceStrlen(const char* s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

const void* ReferenceMemchr(const unsigned char* p, unsigned char c, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] == c)
            return p + i;
    return nullptr;
}

int ReferenceMemcmp(const unsigned char* a, const unsigned char* b, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

int Sign(int v)
{
    return (v > 0) - (v < 0);
}

// false: with SSE2 (this machine has it); true: without.
class WordStringScans : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { word_scans_without_sse2(GetParam()); }
    void TearDown() override { word_scans_without_sse2(0); }
};

TEST_P(WordStringScans, StrlenForEveryAlignmentAndLength)
{
    GuardedPage page;
    ASSERT_TRUE(page.Ok());
    for (size_t length = 0; length <= MaxLength; ++length) {
        // The terminator on the page's last byte (the start's alignment
        // varies with the length).
        char* s = reinterpret_cast<char*>(page.EndingAt(length + 1));
        for (size_t i = 0; i < length; ++i)
            s[i] = static_cast<char>(TrickyBytes[i % sizeof TrickyBytes]);
        s[length] = 0;
        ASSERT_EQ(ReferenceStrlen(s), word_strlen(s))
            << "length " << length
            << " ending at a page's end, start mod 16 = " << (reinterpret_cast<uintptr_t>(s) & 15);
        // In mid-page at every start alignment, with non-zero bytes after the
        // terminator in the same word.
        for (size_t shift = 0; shift < Alignments; ++shift) {
            s = reinterpret_cast<char*>(page.Middle() + shift);
            for (size_t i = 0; i < length; ++i)
                s[i] = static_cast<char>(TrickyBytes[(i + shift) % sizeof TrickyBytes]);
            s[length] = 0;
            std::memset(s + length + 1, 0x01, 8);
            ASSERT_EQ(ReferenceStrlen(s), word_strlen(s)) << "length " << length << ", start mod 16 = " << shift;
        }
    }
}

TEST_P(WordStringScans, MemchrForEveryAlignmentLengthAndPosition)
{
    GuardedPage page;
    ASSERT_TRUE(page.Ok());
    const unsigned char targets[] = {0x00, 0x01, 0x80, 0xff, 0x7f, 'x'};
    for (unsigned char target : targets) {
        const unsigned char misses[] = {static_cast<unsigned char>(target ^ 0x01),
                                        static_cast<unsigned char>(target ^ 0x80),
                                        static_cast<unsigned char>(target ^ 0xff)};
        for (size_t length = 0; length <= MaxLength; ++length) {
            for (size_t slack = 0; slack < Alignments; ++slack) {
                // Ends `slack` bytes before the page's end: every start
                // alignment for every length.
                unsigned char* p = page.EndingAt(length + slack);
                std::memset(p + length, target, slack); // past the range: never found
                // position == length: the byte is absent.
                for (size_t position = 0; position <= length; ++position) {
                    // Near misses around it: one bit off, and the bytes whose
                    // borrows the word test can mistake for a match.
                    for (size_t i = 0; i < length; ++i)
                        p[i] = misses[i % 3];
                    if (position < length) {
                        p[position] = target;
                        if (position + 2 < length)
                            p[position + 2] = target; // a later one is not the answer
                    }
                    const void* expected = ReferenceMemchr(p, target, length);
                    // The value is taken as an unsigned char, whatever int holds it.
                    for (int c : {int(target), int(target) + 256, int(target) - 256}) {
                        ASSERT_EQ(expected, word_memchr(p, c, length))
                            << "byte " << int(target) << " passed as " << c << ", length " << length
                            << ", start mod 16 = " << (reinterpret_cast<uintptr_t>(p) & 15) << ", at " << position;
                    }
                }
            }
        }
    }
}

TEST_P(WordStringScans, MemcmpOrdersUnsignedBytesForEveryAlignment)
{
    GuardedPage first, second;
    ASSERT_TRUE(first.Ok() && second.Ok());
    // Pairs of differing bytes; each is also tried the other way round.
    const unsigned char pairs[][2] = {{0x00, 0xff}, {0x7f, 0x80}, {0x01, 0x02}, {0xfe, 0xff}, {0x00, 0x01}};
    for (size_t length = 0; length <= MaxLength; ++length) {
        for (size_t slackA = 0; slackA < 4; ++slackA) {
            for (size_t slackB = 0; slackB < 4; ++slackB) {
                unsigned char* a = first.EndingAt(length + slackA);
                unsigned char* b = second.EndingAt(length + slackB);
                for (size_t i = 0; i < length; ++i)
                    a[i] = b[i] = TrickyBytes[i % sizeof TrickyBytes];
                ASSERT_EQ(0, word_memcmp(a, b, length)) << "equal, length " << length;
                for (size_t position = 0; position < length; ++position) {
                    for (const auto& pair : pairs) {
                        for (bool swapped : {false, true}) {
                            a[position] = pair[swapped ? 1 : 0];
                            b[position] = pair[swapped ? 0 : 1];
                            // A later difference the other way must not decide.
                            if (position + 1 < length) {
                                a[length - 1] = pair[swapped ? 0 : 1];
                                b[length - 1] = pair[swapped ? 1 : 0];
                            }
                            ASSERT_EQ(ReferenceMemcmp(a, b, length), Sign(word_memcmp(a, b, length)))
                                << "bytes " << int(a[position]) << " and " << int(b[position]) << " at " << position
                                << ", length " << length << ", starts mod 4 = " << (reinterpret_cast<uintptr_t>(a) & 3)
                                << " and " << (reinterpret_cast<uintptr_t>(b) & 3);
                        }
                    }
                    a[position] = b[position] = TrickyBytes[position % sizeof TrickyBytes];
                    a[length - 1] = b[length - 1] = TrickyBytes[(length - 1) % sizeof TrickyBytes];
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, WordStringScans, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Words" : "Sse2"; });

} // namespace
