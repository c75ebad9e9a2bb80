// TobrinThreads.dll: the library a script's `require threads` gets inside
// the server in place of the threads extension's own. Its boot_threads runs
// the extension's real boot (so `threads->tid`, `threads->list` and the rest
// answer as usual) and then replaces threads->create with a croak (threads.pm
// makes threads->new and async aliases of it): a thread's interpreter would be cloned onto Perl's default host
// tables, so its output would reach the server's own standard output instead
// of the response, and its I/O would bypass the request. The script gets an
// ordinary Perl error it can catch with eval.
//
// The script host loads the real library, hands its boot function and two of
// Perl's functions over (TobrinThreadsSetBoot), and answers this library's
// handle to Perl's DynaLoader.
#include <windows.h>

extern "C" {

struct interpreter;
struct cv;
typedef void (*XsubFunction)(struct interpreter*, struct cv*);
typedef struct cv* (*NewXsFunction)(struct interpreter*, const char*, XsubFunction, const char*);
typedef void (*CroakFunction)(const char*, ...);
}

namespace {

// Written before each hand-over of this library to DynaLoader, always with
// the same values in one process.
XsubFunction volatile realBoot = nullptr;
NewXsFunction volatile newXs = nullptr;
CroakFunction volatile croak = nullptr;

const char RefusalMessage[] = "Perl threads are not supported in Tobrin (a script's threads cannot share its request)";

void RefuseThreadCreation(struct interpreter*, struct cv*)
{
    croak("%s", RefusalMessage);
}

} // namespace

extern "C" {

__declspec(dllexport) void TobrinThreadsSetBoot(XsubFunction boot, NewXsFunction newXsFunction,
                                                CroakFunction croakFunction)
{
    realBoot = boot;
    newXs = newXsFunction;
    croak = croakFunction;
}

// Called by DynaLoader as the extension's boot, with the Perl stack as the
// real boot expects it; that boot takes its arguments and sets its result.
__declspec(dllexport) void boot_threads(struct interpreter* perl, struct cv* bootCv)
{
    realBoot(perl, bootCv);
    newXs(perl, "threads::create", RefuseThreadCreation, __FILE__);
}
}
