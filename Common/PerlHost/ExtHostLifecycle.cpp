// The interpreter's life on the host: made on the host's own tables, a
// script parsed and run, then the leftovers closed and the interpreter
// destroyed. Every call into Perl is made with the request's interpreter as
// the thread's current Perl context and the previous context restored
// afterwards; no exception leaves these operations.
#include "ExtHost.h"

#include "ExtHostTables.h"
#include "GuardedPerlCall.h"
#include "PerlContextScope.h"
#include "PerlEntryPoints.h"
#include "StackOverflowGuard.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

const size_t DirectoryBufferSize = 260;

// Each interpreter is taken apart completely when it is destroyed. A
// shallower destruction (level 0) leaves this Perl's per-interpreter system
// state in place: the first interpreter of the process registers a console
// control handler that only full destruction removes, and a Ctrl-C sent to
// the server later ran that handler on the freed interpreter and crashed it.
const signed char FullDestruction = 1;

// A freed interpreter's memory pools, fresh or a clone's, are kept for the
// next interpreter (reset: every block taken back and what was used
// cleared), so that a request's interpreter finds its memory mapped and its
// pages present: making and giving back that memory for each interpreter
// took the process's one virtual-memory lock under Wine several times per
// request. They are kept in one store of the process, whatever thread frees
// the interpreter and whatever thread makes the next (warm clones are made
// and destroyed by helper threads). Each of an interpreter's three pools
// keeps at most this much (a hello script's pools keep 0.75 MB together, a
// CGI.pm form's 5.3 MB; the third pool stays empty); what a big script took
// beyond it is given back when its interpreter is freed. The kept memory
// counts in the process's memory budget as the memory of a running script
// does. The store holds at most ExtHost::KeptMemoryLimit together.
const size_t KeptPoolBytes = 4 * 1024 * 1024;

// A script's memory limit bounds what its pools keep, so that a small limit
// is not taken up by memory the script never asked for.
size_t KeptPoolBytesUnder(size_t memoryLimit)
{
    if (memoryLimit && memoryLimit / 4 < KeptPoolBytes)
        return memoryLimit / 4;
    return KeptPoolBytes;
}

// This Perl's process-wide set-up (its I/O layer lock among others), once,
// before the first interpreter: without it the first parse waits forever.
// Each interpreter's descriptors 0, 1 and 2 are its own (StandardSlots.h),
// so Perl counts the streams on them per interpreter: otherwise a script's
// `close STDIN` reaches the host only when no other script holds its own
// STDIN open.
// Every child process a script starts is shown to its host before it runs
// (ExtHost::ChildStarting), to join the request's job first.
std::once_flag perlProcessInitialised;

void InitialisePerlProcess()
{
    int argc = 0;
    char** argv = nullptr;
    char** env = nullptr;
    PerlProcessEntryPoints.Perl_sys_init3(&argc, &argv, &env);
    if (PerlProcessEntryPoints.PerlIO_own_standard_fds)
        PerlProcessEntryPoints.PerlIO_own_standard_fds(1);
    if (PerlProcessEntryPoints.win32_set_child_hook)
        PerlProcessEntryPoints.win32_set_child_hook(ExtHost::ChildStarting);
    if (PerlProcessEntryPoints.perl_limit_kept_pools)
        PerlProcessEntryPoints.perl_limit_kept_pools(ExtHost::KeptMemoryLimit);
}

// The first interpreter of the process sets up Perl's thread key and global
// locks, unguarded; interpreters are made one at a time until it exists.
std::mutex firstInterpreterLock;
std::atomic<bool> firstInterpreterMade(false);

// Perl takes the interpreter at the address of the process's first one
// (PL_curinterp) for the main program's: constructing one there pushes a
// console control handler that ends the whole process on Ctrl-C (exit 2,
// unless the script handles SIGINT), destroying it takes the handler away.
// In a server no script may end the process, and later interpreters reuse
// the first one's address once it is freed. So once the first interpreter
// has set up Perl's globals (in perl_alloc), the process's interpreter is
// this placeholder, which no script runs in and Perl never reads: Ctrl-C
// stays the server's.
alignas(16) unsigned char ProcessInterpreterPlaceholder[sizeof(PerlInterpreter)];

void PutProcessInterpreterPlaceholder()
{
    *PerlEntryPoints.Perl_Gcurinterp_ptr() = reinterpret_cast<PerlInterpreter*>(ProcessInterpreterPlaceholder);
}

} // namespace

void ExtHost::PrepareForInterpreter()
{
    interpreter = nullptr;
    standardStreams.ForgetStreams();
    scriptPipes.ForgetCommands();
    serverValue.Forget();
    environmentSeed.Forget();
    stackOverflowed = false;
    fault = ScriptFault();

    ownEnv = ExtHostEnvTable;
    ownStdIO = ExtHostStdIOTable;
    ownLIO = ExtHostLIOTable;
    ownProc = ExtHostProcTable;
    defaultEnv = &ownEnv;
    defaultStdIO = &ownStdIO;
    defaultLIO = &ownLIO;
    defaultProc = &ownProc;

    if (PerlProcessEntryPoints.perl_keep_thread_pools)
        PerlProcessEntryPoints.perl_keep_thread_pools(KeptPoolBytesUnder(memoryLimit));
}

void ExtHost::AdoptInterpreterDefaults()
{
    PerlProcessEntryPoints.perl_set_heap_limit(interpreter, memoryLimit);
    FILE* in = defaultStdIO->pStdin(defaultStdIO);
    FILE* out = defaultStdIO->pStdout(defaultStdIO);
    FILE* err = defaultStdIO->pStderr(defaultStdIO);
    int inFd = defaultStdIO->pFileno(defaultStdIO, in);
    int outFd = defaultStdIO->pFileno(defaultStdIO, out);
    int errFd = defaultStdIO->pFileno(defaultStdIO, err);
    standardStreams.Adopt(in, out, err, inFd, outFd, errFd);
}

BOOL ExtHost::PerlCreate()
{
    PrepareForInterpreter();
    ResetThreadLocale();
    std::call_once(perlProcessInitialised, InitialisePerlProcess);
    std::unique_lock<std::mutex> firstGuard(firstInterpreterLock, std::defer_lock);
    if (!firstInterpreterMade.load(std::memory_order_acquire))
        firstGuard.lock();

    // Before the first interpreter exists the context must not be read.
    void* saved = *PerlEntryPoints.Perl_Gcurinterp_ptr() ? PerlEntryPoints.Perl_get_context() : nullptr;
    int status = 0;
    PerlCallEnd end = GuardedPerlCall(
        status,
        [this] {
            // Perl takes the host's tables and hands back its own defaults
            // through the same four pointers.
            interpreter = PerlEntryPoints.perl_alloc_override(nullptr, nullptr, nullptr, &defaultEnv, &defaultStdIO,
                                                              &defaultLIO, nullptr, nullptr, &defaultProc);
            if (interpreter && !firstInterpreterMade.load(std::memory_order_relaxed))
                PutProcessInterpreterPlaceholder();
            if (interpreter) {
                // Before construction, so that all of the interpreter's own
                // memory counts.
                AdoptInterpreterDefaults();
                try {
                    PerlEntryPoints.perl_construct(interpreter);
                } catch (...) {
                    ReportToProcess("Error: Unable to construct data structures\n");
                    PerlEntryPoints.perl_free(interpreter);
                    interpreter = nullptr;
                }
            }
            return 0;
        },
        PerlCallGuards::ExitOnly);
    if (end == PerlCallEnd::Exited) {
        // Perl gave up on the new interpreter and asked to end the process.
        ReportToProcess("Error: Unable to construct data structures\n");
        interpreter = nullptr;
    } else if (end == PerlCallEnd::Threw) {
        ReportToProcess("Error: Unable to allocate memory\n");
        interpreter = nullptr;
    }
    if (interpreter)
        firstInterpreterMade.store(true, std::memory_order_release);
    PerlEntryPoints.Perl_set_context(saved);

    if (interpreter)
        *PerlEntryPoints.Perl_Iperl_destruct_level_ptr(interpreter) = FullDestruction;
    return interpreter != nullptr;
}

int ExtHost::PerlParse(int count, char** arguments, const char* const* entries)
{
    std::snprintf(programName, sizeof programName, "%s", arguments[0] ? arguments[0] : "");
    arguments[0] = programName;
    PerlContextScope scope(interpreter);
    ScriptThreadScope threadScope(*this);
    ArmTimeLimit();
    return GuardedStatus("Error: Parse exception\n", [&] {
        SeedEnvironment(entries);
        // %ENV is filled from the script's environment, not from the
        // process's. Perl empties the process's environment array when it
        // is given another one only for the process's first interpreter,
        // and that is never a script's (PutProcessInterpreterPlaceholder).
        // The DynaLoader bootstrap comes from InitOSExtras, not from an
        // extension-initialisation routine.
        return PerlEntryPoints.perl_parse(interpreter, nullptr, count, arguments, environmentSeed.Entries());
    });
}

int ExtHost::PerlRun()
{
    PerlContextScope scope(interpreter);
    ScriptThreadScope threadScope(*this);
    // Armed at the parse already, unless the interpreter came parsed.
    ArmTimeLimit();
    EnlargeStandardBuffers();
    return GuardedStatus("Error: Runtime exception\n", [this] { return PerlEntryPoints.perl_run(interpreter); });
}

void ExtHost::PerlDestroy()
{
    // The locale is "C" again however the interpreter goes, abandoned ones
    // too: under Wine a locale the script set is the whole process's, and
    // the next request would start in it.
    struct LocaleReset {
        ~LocaleReset() { RestoreLocale(); }
    } localeReset;
    PerlContextScope scope(interpreter);
    ScriptThreadScope threadScope(*this);
    if (Abandoned()) {
        ReleaseAbandonedInterpreter();
        return;
    }
    // What the script left open is closed after Perl has closed its own
    // handles: a stream or pipe that a Perl handle still holds is closed by
    // Perl (which takes it out of the host's records on the way), so the host
    // never closes it a second time, when its descriptor may already belong
    // to another request.
    int status = 0;
    PerlCallEnd end = GuardedPerlCall(
        status,
        [this] {
            PerlEntryPoints.perl_destruct(interpreter);
            DisarmTimeLimit();
            Cleanup();
            PerlEntryPoints.perl_free(interpreter);
            interpreter = nullptr;
            return 0;
        },
        PerlCallGuards::All);
    switch (end) {
    case PerlCallEnd::Returned:
        break;
    case PerlCallEnd::Abandoned:
        // In END blocks or destructors: what is left of the destruction is
        // abandoned with the rest of the interpreter.
        ReleaseAbandonedInterpreter();
        return;
    case PerlCallEnd::Exited:
        // Ended while being destroyed: what is left goes with the
        // interpreter's own memory.
        DisarmTimeLimit();
        try {
            PerlEntryPoints.perl_free(interpreter);
        } catch (...) {
        }
        interpreter = nullptr;
        break;
    case PerlCallEnd::Threw:
        DisarmTimeLimit();
        break;
    }
}

int ExtHost::OnStackOverflow()
{
    StackOverflowGuard::RearmStackGuard();
    stackOverflowed = true;
    return StackOverflowResult;
}

int ExtHost::OnScriptFault(const ScriptFaultScope& scope)
{
    fault = scope.Fault();
    return StackOverflowResult;
}

// An overflow or a fault left the interpreter in the middle of whatever it
// was doing: its stacks hold entries that point into the abandoned frames,
// and a data structure may be half changed. None of its code runs again: no END
// blocks, no destructors, no perl_destruct (whose unwinding would write
// saved values into the abandoned frames). What the host recorded (streams
// and pipes) is closed, this Perl's Windows-specific state of the
// interpreter is cleared (the console handler that the process's first
// interpreter installed among it, which would otherwise run on freed memory
// at the next Ctrl-C), and perl_free releases the interpreter with its
// memory pools, whose heaps belong to this interpreter alone. Pools kept for
// the thread's next interpreter are reset as after any other script: their
// free lists are made anew from the pool's record of its areas (never read
// from the blocks the script used) and what the script used is cleared. Descriptors
// that Perl itself opened for the script stay open.
void ExtHost::ReleaseAbandonedInterpreter()
{
    // The time limit's timer writes into the interpreter: gone first.
    DisarmTimeLimit();
    if (!interpreter)
        return;
    try {
        Cleanup();
        if (PerlProcessEntryPoints.Perl_sys_intern_clear)
            PerlProcessEntryPoints.Perl_sys_intern_clear(interpreter);
        PerlEntryPoints.perl_free(interpreter);
    } catch (...) {
    }
    interpreter = nullptr;
}

// A path longer than the buffer is not cut (that would name another
// directory); the directory then stays as it was, as for a failed change.
void ExtHost::ChangeToScriptDirectory(const char* path)
{
    if (!path)
        return;
    size_t length = std::strlen(path);
    if (length >= DirectoryBufferSize)
        return;
    char directory[DirectoryBufferSize];
    std::memcpy(directory, path, length + 1);
    for (char* c = directory; *c; ++c)
        if (*c == '/')
            *c = '\\';
    // The text ends at the last backslash. Within the first three
    // characters ("C:\x.pl", "\x.pl") the backslash itself stays, so that a
    // script in a root gets that root, not "C:", which names the drive's
    // current directory.
    char* lastSeparator = std::strrchr(directory, '\\');
    if (lastSeparator && lastSeparator - directory > 2)
        *lastSeparator = '\0';
    else if (lastSeparator)
        lastSeparator[1] = '\0';
    struct IPerlDir* table = *PerlEntryPoints.Perl_IDir_ptr(interpreter);
    table->pChdir(table, directory);
}

void ExtHost::Cleanup()
{
    StopCommandOutputRelays(true);
    for (int slot = 0; slot < OpenStreamTable::SlotCount; ++slot)
        if (FILE* stream = openStreams.At(slot))
            StdioClose(stream);

    // LioClose takes each descriptor out of the set as it closes it; the
    // members are taken first so that each is closed exactly once.
    const FdSet& pipeFds = scriptPipes.PipeFds();
    std::vector<int> leftPipes;
    for (int i = 0; i < pipeFds.Count(); ++i)
        leftPipes.push_back(pipeFds.At(i));
    for (int fd : leftPipes)
        LioClose(fd);
}
