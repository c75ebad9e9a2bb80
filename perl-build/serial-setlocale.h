/* Included before every source file of Perl56.dll (core.mk: -include).
 *
 * The C runtime under Wine (msvcrt.dll) keeps one locale for the whole
 * process and answers setlocale with a name in a buffer that the next
 * setlocale, on any thread, overwrites or frees. Perl copies that name to
 * set it back later; with scripts on other threads changing the locale, it
 * copied garbage, failed to set it and panicked ("Could not change LC_CTYPE
 * locale to ..."), at times while holding its locale mutexes, and then every
 * worker of the process waited on them. Perl's calls are sent to
 * serial-setlocale.c instead, which runs them one at a time and hands back a
 * copy of the answer that only the calling thread's next call changes. */
#ifndef TOBRIN_SERIAL_SETLOCALE_H
#define TOBRIN_SERIAL_SETLOCALE_H

#include <locale.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif
char *serial_setlocale(int category, const char *locale);
wchar_t *serial_wsetlocale(int category, const wchar_t *locale);
void serial_locale_lock(void);
void serial_locale_unlock(void);
#ifdef __cplusplus
}
#endif

#define setlocale(category, locale) serial_setlocale(category, locale)
#define _wsetlocale(category, locale) serial_wsetlocale(category, locale)

#endif
