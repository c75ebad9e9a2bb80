/* The C runtime's locale conventions as the number formatting and parsing
 * built into Perl56.dll see them (the C library's printf family and strtod,
 * linked in statically, ask localeconv() for the decimal point).
 *
 * Under a C runtime without per-thread locales (msvcrt.dll under Wine), a
 * script's setlocale changes the locale of the whole process for a moment,
 * also where Perl sets LC_NUMERIC back to "C" right after; a script running
 * beside it then formatted 1.5 as "1,5" or read "0.59" as 0, and failed
 * version checks ("Invalid version format", "Win32 version 0.27
 * required--this is only version 0"). Those references to localeconv are
 * linked to the function here (ld --wrap=localeconv): while the calling
 * thread's interpreter counts its numeric locale as "C" (outside `use
 * locale`, PL_numeric_standard), they get the C locale's conventions
 * whatever the process's locale is at that moment; inside `use locale`, and
 * on threads without an interpreter, the runtime's own. Perl's own calls to
 * localeconv (through the import table) are not wrapped. */
#include "EXTERN.h"
#include "perl.h"

#include <limits.h>
#include <locale.h>

struct lconv *__real_localeconv(void);

static char empty[] = "";
static char dot[] = ".";
static struct lconv c_conventions = {
    dot, empty, empty, empty, empty, empty, empty, empty, empty, empty,
    CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX, CHAR_MAX,
};

struct lconv *
__wrap_localeconv(void)
{
#ifdef USE_LOCALE_NUMERIC
    /* Before the first interpreter, the thread key may not exist yet. */
    if (PL_curinterp) {
        PerlInterpreter *my_perl = (PerlInterpreter *)PERL_GET_CONTEXT;
        if (my_perl && PL_numeric_standard)
            return &c_conventions;
    }
#endif
    return __real_localeconv();
}
