/* setlocale for the process, one call at a time (see serial-setlocale.h).
 *
 * Every call of the process's setlocale made through here holds one lock
 * while the C runtime changes or reports its locale, and copies the answer,
 * still under the lock, into a buffer of the calling thread; so no caller
 * reads a name that another thread is changing at that moment. The C
 * library code linked into Perl56.dll reaches the same function through
 * ld --wrap=setlocale (core.mk). Perl56.dll exports the functions
 * (core.sh): the compiled modules are linked with --wrap=setlocale and
 * --wrap=_wsetlocale against them (build-extensions.pl), and the host
 * binds serial_setlocale by name for its own resets of the locale, so
 * every setlocale of the process takes the same lock. The runtime's
 * functions are looked up by name so that neither the header's macros nor
 * --wrap send these calls back here. */
#include "serial-setlocale.h"

#include <windows.h>
#include <stdlib.h>
#include <string.h>

typedef char *(__cdecl *setlocale_fn)(int, const char *);
typedef wchar_t *(__cdecl *wsetlocale_fn)(int, const wchar_t *);

static SRWLOCK lock = SRWLOCK_INIT;
static setlocale_fn runtime_setlocale;
static wsetlocale_fn runtime_wsetlocale;
static DWORD answer_slot = FLS_OUT_OF_INDEXES;

/* The calling thread's copies of its last answers. */
struct answers {
    char *name;
    size_t name_size;
    wchar_t *wname;
    size_t wname_size;
};

static void WINAPI
free_answers(void *data)
{
    struct answers *a = data;
    if (a) {
        free(a->name);
        free(a->wname);
        free(a);
    }
}

void
serial_locale_lock(void)
{
    AcquireSRWLockExclusive(&lock);
}

void
serial_locale_unlock(void)
{
    ReleaseSRWLockExclusive(&lock);
}

/* Under the lock: the runtime's functions and this thread's buffers. */
static struct answers *
thread_answers(void)
{
    struct answers *a;
    if (!runtime_setlocale) {
        HMODULE runtime = GetModuleHandleA("msvcrt.dll");
        runtime_setlocale = (setlocale_fn)GetProcAddress(runtime, "setlocale");
        runtime_wsetlocale = (wsetlocale_fn)GetProcAddress(runtime, "_wsetlocale");
        answer_slot = FlsAlloc(free_answers);
    }
    if (answer_slot == FLS_OUT_OF_INDEXES)
        return NULL;
    a = FlsGetValue(answer_slot);
    if (!a && (a = calloc(1, sizeof *a)) && !FlsSetValue(answer_slot, a)) {
        free(a);
        a = NULL;
    }
    return a;
}

/* Copies SIZE bytes of ANSWER into *BUF (grown as needed); NULL when out of
 * memory. */
static void *
keep(void **buf, size_t *buf_size, const void *answer, size_t size)
{
    if (*buf_size < size) {
        void *grown = realloc(*buf, size);
        if (!grown)
            return NULL;
        *buf = grown;
        *buf_size = size;
    }
    return memcpy(*buf, answer, size);
}

char *
serial_setlocale(int category, const char *locale)
{
    char *answer = NULL;
    struct answers *a;
    serial_locale_lock();
    a = thread_answers();
    if (a && runtime_setlocale) {
        const char *name = runtime_setlocale(category, locale);
        if (name)
            answer = keep((void **)&a->name, &a->name_size, name, strlen(name) + 1);
    }
    serial_locale_unlock();
    return answer;
}

wchar_t *
serial_wsetlocale(int category, const wchar_t *locale)
{
    wchar_t *answer = NULL;
    struct answers *a;
    serial_locale_lock();
    a = thread_answers();
    if (a && runtime_wsetlocale) {
        const wchar_t *name = runtime_wsetlocale(category, locale);
        if (name)
            answer = keep((void **)&a->wname, &a->wname_size, name,
                          (wcslen(name) + 1) * sizeof *name);
    }
    serial_locale_unlock();
    return answer;
}

/* The C library code linked into Perl56.dll (ld --wrap=setlocale), and
 * every call of a compiled module (its DLL is linked with --wrap=setlocale
 * and --wrap=_wsetlocale, which these exports then answer). */
char *__wrap_setlocale(int category, const char *locale);
char *
__wrap_setlocale(int category, const char *locale)
{
    return serial_setlocale(category, locale);
}

wchar_t *__wrap__wsetlocale(int category, const wchar_t *locale);
wchar_t *
__wrap__wsetlocale(int category, const wchar_t *locale)
{
    return serial_wsetlocale(category, locale);
}
