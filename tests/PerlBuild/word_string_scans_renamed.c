/* perl-build's word-string-scans.c as word_strlen, word_memchr and
 * word_memcmp, so that the tests call it and not the C runtime's; and
 * word_scans_without_sse2, which makes it take the path of processors
 * without SSE2 (or, given 0, look at the processor again). */
#define STRING_SCAN_NAME(name) word_##name
#include "word-string-scans.c"

void
word_scans_without_sse2(int without)
{
    has_sse2 = without ? 0 : -1;
}
