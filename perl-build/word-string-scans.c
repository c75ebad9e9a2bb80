/* strlen and memchr sixteen bytes at a time, memcmp four, for Perl56.dll
 * and Tobrin.dll.
 *
 * Linked into a DLL before the C runtime's import library, these
 * definitions take every call the DLL's own code makes to the three
 * functions: the runtime's (msvcrt.dll under Wine) compare a byte per step
 * in strlen and memchr and below eight bytes in memcmp, and the interpreter
 * calls them constantly while it compiles and runs (names, hash keys, line
 * buffers), a few per cent of a request's CPU.
 *
 * strlen and memchr read whole aligned 16-byte blocks with SSE2: an aligned
 * block never crosses into the next page, so a read cannot fault past the
 * end of a string or range that ends just before an unmapped page; bytes of
 * a block outside the string or range are masked off. memcmp reads only
 * bytes inside the two ranges (x86 loads need no alignment), compares them
 * as unsigned char, as the C standard asks, and answers -1, 0 or 1. On a
 * processor without SSE2 the first two take a word (four bytes) per step.
 *
 * STRING_SCAN_NAME(name) gives each function its linked name; the unit
 * tests build the file with other names beside the C runtime's. The file is
 * compiled with -fno-builtin and without loop-to-call rewriting, so that the
 * compiler neither treats these definitions as the builtins nor turns their
 * loops back into calls to themselves. */
#include <cpuid.h>
#include <emmintrin.h>
#include <stddef.h>
#include <stdint.h>

#ifndef STRING_SCAN_NAME
#define STRING_SCAN_NAME(name) name
#endif

typedef uint32_t __attribute__((may_alias, aligned(1))) unaligned_word;
typedef uint32_t __attribute__((may_alias)) aligned_word;

#define ONES 0x01010101u
#define HIGHS 0x80808080u

/* 1 when the processor has SSE2, 0 when not, -1 before the first look
 * (a race between threads only repeats the look). */
static int has_sse2 = -1;

__attribute__((noinline)) static void
look_for_sse2(void)
{
    unsigned a, b, c, d;
    has_sse2 = __get_cpuid(1, &a, &b, &c, &d) && (d & bit_SSE2) ? 1 : 0;
}

static inline int
sse2(void)
{
    if (__builtin_expect(has_sse2 < 0, 0))
        look_for_sse2();
    return has_sse2;
}

/* Non-zero when some byte of w is zero. The lowest flagged byte is always
 * the lowest zero byte: a borrow can flag a byte only above a zero one. */
static inline uint32_t
zero_bytes(uint32_t w)
{
    return (w - ONES) & ~w & HIGHS;
}

/* Offset of the lowest byte (first in memory) flagged by zero_bytes. */
static inline size_t
first_flagged(uint32_t flags)
{
    return (size_t)__builtin_ctz(flags) >> 3;
}

/* Bit i set when byte i of the aligned block at p equals the byte in every
 * lane of pattern. */
__attribute__((target("sse2"))) static inline unsigned
block_matches(const unsigned char *p, __m128i pattern)
{
    return (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128((const __m128i *)p), pattern));
}

__attribute__((target("sse2"))) static size_t
strlen_sse2(const char *s)
{
    const __m128i zero = _mm_setzero_si128();
    const unsigned char *p = (const unsigned char *)((uintptr_t)s & ~(uintptr_t)15);
    /* The block holding s, its bytes before s masked off. */
    unsigned m = block_matches(p, zero) >> ((uintptr_t)s & 15);
    if (m)
        return (size_t)__builtin_ctz(m);
    for (;;) {
        p += 16;
        m = block_matches(p, zero);
        if (m)
            return (size_t)(p - (const unsigned char *)s) + (size_t)__builtin_ctz(m);
    }
}

static size_t
strlen_words(const char *s)
{
    const char *p = s;
    while ((uintptr_t)p & 3) {
        if (!*p)
            return (size_t)(p - s);
        ++p;
    }
    for (;;) {
        uint32_t flags = zero_bytes(*(const aligned_word *)p);
        if (flags)
            return (size_t)(p - s) + first_flagged(flags);
        p += 4;
    }
}

size_t
STRING_SCAN_NAME(strlen)(const char *s)
{
    return sse2() ? strlen_sse2(s) : strlen_words(s);
}

__attribute__((target("sse2"))) static void *
memchr_sse2(const unsigned char *start, unsigned char byte, size_t n)
{
    const __m128i pattern = _mm_set1_epi8((char)byte);
    const unsigned char *p = (const unsigned char *)((uintptr_t)start & ~(uintptr_t)15);
    size_t skip = (uintptr_t)start & 15;
    /* Bytes of the range still to look at, counted from p. */
    size_t left = n + skip;
    unsigned m = block_matches(p, pattern) & (~0u << skip);
    for (;;) {
        if (left < 16)
            m &= (1u << left) - 1; /* bytes past the range */
        if (m)
            return (void *)(p + __builtin_ctz(m));
        if (left <= 16)
            return NULL;
        p += 16;
        left -= 16;
        m = block_matches(p, pattern);
    }
}

static void *
memchr_words(const unsigned char *p, unsigned char byte, size_t n)
{
    const uint32_t pattern = byte * ONES;
    while (n >= 4) {
        uint32_t flags = zero_bytes(*(const unaligned_word *)p ^ pattern);
        if (flags)
            return (void *)(p + first_flagged(flags));
        p += 4;
        n -= 4;
    }
    for (; n; --n, ++p)
        if (*p == byte)
            return (void *)p;
    return NULL;
}

void *
STRING_SCAN_NAME(memchr)(const void *buf, int c, size_t n)
{
    if (!n)
        return NULL;
    const unsigned char *p = (const unsigned char *)buf;
    /* (n + 15 must not wrap in the block loop.) */
    return sse2() && n <= SIZE_MAX - 16 ? memchr_sse2(p, (unsigned char)c, n) : memchr_words(p, (unsigned char)c, n);
}

int
STRING_SCAN_NAME(memcmp)(const void *a, const void *b, size_t n)
{
    const unsigned char *p = (const unsigned char *)a;
    const unsigned char *q = (const unsigned char *)b;
    while (n >= 4) {
        uint32_t x = *(const unaligned_word *)p;
        uint32_t y = *(const unaligned_word *)q;
        if (x != y) {
            /* Byte-swapped, the first differing byte is the most
             * significant one, so an unsigned comparison orders them. */
            return __builtin_bswap32(x) < __builtin_bswap32(y) ? -1 : 1;
        }
        p += 4;
        q += 4;
        n -= 4;
    }
    for (; n; --n, ++p, ++q)
        if (*p != *q)
            return *p < *q ? -1 : 1;
    return 0;
}
