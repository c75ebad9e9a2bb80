// The script host: one object per request that owns the request's Perl
// interpreter and the four host-interface tables (environment, standard I/O,
// low-level I/O, process services) that interpreter calls.
//
// Perl calls an entry of one of the host's own tables (ownEnv, ownStdIO,
// ownLIO, ownProc); the entry function finds the host from the table's
// address and calls the host's virtual operation of the same meaning. An
// operation either does the host's own work or passes its arguments on to the
// same entry of Perl's default table (defaultEnv, ...), which perl_alloc_override
// handed back when the interpreter was made.
//
// The pass-through operations live in one file per interface
// (ExtHostEnv.cpp, ExtHostStdIO.cpp, ExtHostLIO.cpp, ExtHostProc.cpp), the
// lifecycle in ExtHostLifecycle.cpp (a clone's steps in ExtHostClone.cpp;
// every call into Perl goes through GuardedPerlCall.h), the extension loading
// in ExtHostExtensions.cpp and the stream predicates in ExtHostPredicates.cpp.
// Parts with data of their own: ServerValueBuffer.h (a server variable's
// answer), ScriptPipes.h (command pipes and pipe descriptors),
// ScriptChildren.h (the children's handles and job), TimeLimitState.h (the
// time limit's records, with the host's place in the watchdog's list,
// ScriptWatchdog.h), EnvironmentSeed.h (the entries %ENV is filled from), StandardStreams.h (the
// standard streams and the descriptors standing for them), StandardSlots.h
// (what 0, 1 and 2 stand for), DescriptorShare.h (the descriptors counted
// against the script's limit).
// The request's whole sequence, fresh or warm, is RunScript.cpp's.
// The operations that redirect: EnvironmentLookups.cpp (server variables as
// environment), StreamRedirection.cpp (the standard streams),
// ChildProcesses.cpp (command pipes and children's handles), ScriptExit.cpp
// (exit, _exit, abort) and ProcessRefusals.cpp (exec and fork).
#pragma once

#include "PerlHeaders.h"

#include "DescriptorShare.h"
#include "EnvironmentSeed.h"
#include "FdSet.h"
#include "OpenStreamTable.h"
#include "ScriptChildren.h"
#include "ScriptFaultGuard.h"
#include "ScriptEnvironment.h"
#include "ScriptPipes.h"
#include "ScriptWatchdog.h"
#include "TimeLimitState.h"
#include "ServerValueBuffer.h"
#include "StandardSlots.h"
#include "StandardStreams.h"

#include <windows.h>

#include <csetjmp>
#include <cstdarg>
#include <initializer_list>

class ClientConnection;
enum class PerlCallEnd;
enum class PerlCallGuards;

class ExtHost {
public:
    using CommandPipe = ScriptPipes::CommandPipe;

    ExtHost();
    // Not virtual: a host is always destroyed as the concrete host it is.
    ~ExtHost();
    ExtHost(const ExtHost&) = delete;
    ExtHost& operator=(const ExtHost&) = delete;

    // The most memory the process keeps of freed interpreters for the next
    // ones (ExtHostLifecycle.cpp says why): what the interpreters running at
    // once need, as long as they are not too many, while an idle server
    // keeps no more than this.
    static constexpr size_t KeptMemoryLimit = 64 * 1024 * 1024;

    // Lifecycle: make the interpreter on the host's tables, parse a script,
    // run it, destroy it. Each saves the thread's Perl context, makes the
    // request's interpreter current and restores the saved context; no
    // exception leaves them.
    BOOL PerlCreate();
    // `arguments` holds `count` texts and a null entry; its first element,
    // the program name, is copied into the host's own buffer. `entries` (name=value texts ending with a
    // null entry, or null) join the script's environment (SeedEnvironment).
    int PerlParse(int count, char** arguments, const char* const* entries);
    int PerlRun();
    // 64 KB buffers for standard input and output where they are not made
    // yet (StandardBuffers.cpp); PerlRun does it before the script runs.
    void EnlargeStandardBuffers();
    void PerlDestroy();
    // Makes the directory of `path` the interpreter's current directory.
    void ChangeToScriptDirectory(const char* path);
    // Whether the script overflowed its thread's stack: its call into Perl
    // then answered -1 and its interpreter is released without running any
    // more of its code (ExtHostLifecycle.cpp).
    bool StackOverflowed() const { return stackOverflowed; }
    // Whether the script's thread faulted (an access violation and its
    // kin, ScriptFaultGuard.h) while it ran in Perl: its call into Perl then
    // answered -1 and its interpreter is released as after an overflow.
    bool Faulted() const { return fault.code != 0; }
    const ScriptFault& Fault() const { return fault; }
    // The interpreter was left in the middle of its code (an overflow or a
    // fault): none of its code runs again.
    bool Abandoned() const { return stackOverflowed || Faulted(); }

    // Sets $^X to perl.exe beside the Perl library (the program a script
    // starts to run Perl), not to the server's own program.
    void NamePerlExecutable();
    // The threads extension's library is loaded with thread creation
    // refused (ExtHostExtensions.cpp).
    static bool IsThreadsLibrary(const char* fileName);
    void* LoadThreadsLibrary(const char* name);

    // Warm interpreters (ExtHostClone.cpp). PerlCreateClone makes the
    // interpreter a clone of `parent` (a parsed, never run interpreter) on
    // the host's tables, as PerlCreate does for a fresh one; PerlParseClone
    // compiles the script at `path` as the clone's main program and answers
    // as PerlParse; PerlFinishClone ends the run (output written out, the
    // signal dispositions the script changed put back) before a later
    // destruction. FALSE / -1 when this Perl cannot clone.
    BOOL PerlCreateClone(PerlInterpreter* parent);
    int PerlParseClone(const char* path, const char* const* entries);
    void PerlFinishClone();

    // Makes the script's environment (EnvironmentLookups.cpp): the process's
    // environment less the request's names, then `hostEntries` (name=value
    // texts ending with a null entry, or null), then the request's
    // variables; %ENV starts with it.
    void SeedEnvironment(const char* const* hostEntries);
    // A clone's %ENV, its parent's copy, emptied and filled from the
    // script's environment (ExtHostClone.cpp).
    void ReplaceCloneEnvironment(const char* const* entries);
    // Whether Perl is still filling %ENV from the seeded entries, writing
    // each back through Putenv.
    bool FillingEnv() const { return environmentSeed.Filling(); }

    // Makes a descriptor that was duplicated from `from` stand for the same
    // standard streams as `from` (its membership of the three standard sets).
    void CopyStdMembership(int from, int to);

    // 1. Provided by the concrete host.
    virtual void AppendError(const char* text) = 0;
    virtual void AppendError(const char* text, int length) = 0;
    virtual void SetOutputProduced() = 0;
    // What the script writes to its standard error (its own text, not the
    // host's messages); a concrete host may cap it. By default it is error
    // text as any other.
    virtual void AppendScriptError(const char* text, int length) { AppendError(text, length); }

    // 2. Environment (IPerlEnv).
    virtual char* GetenvLen(const char* name, unsigned long* length);
    virtual char* Getenv(const char* name);
    virtual int Putenv(const char* entry);
    virtual int EnvUname(struct utsname* name);
    virtual void Clearenv();
    virtual void* GetChildenv();
    virtual void FreeChildenv(void* childEnv);
    virtual char* GetChilddir();
    virtual void FreeChilddir(char* childDir);
    virtual unsigned long EnvOsID();
    virtual char* LibPath(WIN32_NO_REGISTRY_M_(const char* pl) STRLEN* const length);
    virtual char* SiteLibPath(const char* pl, STRLEN* const length);
    virtual char* VendorLibPath(const char* pl, STRLEN* const length);
    virtual void GetChildIO(child_IO_table* table);

    // 3. Standard I/O (IPerlStdIO).
    virtual FILE* Stdin();
    virtual FILE* Stdout();
    virtual FILE* Stderr();
    virtual FILE* StdioOpen(const char* name, const char* mode);
    virtual int StdioClose(FILE* stream);
    virtual int Eof(FILE* stream);
    virtual int Error(FILE* stream);
    virtual void Clearerr(FILE* stream);
    virtual int Getc(FILE* stream);
    virtual STDCHAR* GetBase(FILE* stream);
    virtual int GetBufsiz(FILE* stream);
    virtual int GetCnt(FILE* stream);
    virtual STDCHAR* GetPtr(FILE* stream);
    virtual char* Gets(char* buffer, int size, FILE* stream);
    virtual int Putc(int ch, FILE* stream);
    virtual int Puts(const char* text, FILE* stream);
    virtual int Flush(FILE* stream);
    virtual int Ungetc(int ch, FILE* stream);
    virtual int Fileno(FILE* stream);
    virtual FILE* Fdopen(int fd, const char* mode);
    virtual FILE* Reopen(const char* name, const char* mode, FILE* stream);
    virtual SSize_t StdioRead(void* buffer, Size_t size, Size_t count, FILE* stream);
    virtual SSize_t StdioWrite(const void* buffer, Size_t size, Size_t count, FILE* stream);
    virtual void SetBuf(FILE* stream, char* buffer);
    virtual int SetVBuf(FILE* stream, char* buffer, int mode, Size_t size);
    virtual void SetCnt(FILE* stream, int count);
    virtual void SetPtr(FILE* stream, STDCHAR* pointer);
    virtual int Vprintf(FILE* stream, const char* format, va_list arguments);
    virtual Off_t Tell(FILE* stream);
    virtual int Seek(FILE* stream, Off_t offset, int origin);
    virtual void Rewind(FILE* stream);
    virtual FILE* Tmpfile();
    virtual int Getpos(FILE* stream, Fpos_t* position);
    virtual int Setpos(FILE* stream, const Fpos_t* position);
    virtual void Init();
    virtual void InitOSExtras();
    virtual FILE* Fdupopen(FILE* stream);

    // 4. Low-level I/O (IPerlLIO). SymLink, ReadLink and NameStat follow the
    // operations of the other entries; they pass through.
    virtual int Access(const char* path, int mode);
    virtual int Chmod(const char* path, int mode);
    virtual int Chown(const char* path, uid_t owner, gid_t group);
    virtual int Chsize(int fd, Off_t size);
    virtual int LioClose(int fd);
    virtual int Dup(int fd);
    virtual int Dup2(int fd, int target);
    virtual int Flock(int fd, int operation);
    virtual int FileStat(int fd, Stat_t* buffer);
    virtual int IOCtl(int fd, unsigned int request, char* argument);
    virtual int Isatty(int fd);
    virtual int Link(const char* existing, const char* created);
    virtual Off_t Lseek(int fd, Off_t offset, int origin);
    virtual int Lstat(const char* path, Stat_t* buffer);
    virtual char* Mktemp(char* pattern);
    virtual int LioOpen3(const char* path, int flags, int mode);
    virtual int LioOpen(const char* path, int flags);
    virtual int LioRead(int fd, void* buffer, unsigned int count);
    virtual int Rename(const char* from, const char* to);
    virtual int Setmode(int fd, int mode);
    virtual char* Tmpnam(char* buffer);
    virtual int Umask(int mask);
    virtual int Unlink(const char* path);
    virtual int Utime(const char* path, struct utimbuf* times);
    virtual int LioWrite(int fd, const void* buffer, unsigned int count);
    virtual int SymLink(const char* target, const char* link);
    virtual int ReadLink(const char* path, char* buffer, size_t size);
    // stat() as opposed to lstat(): this Perl's lstat reports a symbolic
    // link itself, so the name lookup keeps its own pass-through.
    virtual int NameStat(const char* path, Stat_t* buffer);

    // 5. Process services (IPerlProc). LastHost, PopenList and GetTimeOfDay
    // are entries of this Perl's table beyond those the host knows of; they
    // pass through.
    virtual void Abort();
    virtual char* Crypt(const char* key, const char* salt);
    [[noreturn]] virtual void Exit(int status);
    [[noreturn]] virtual void ImmediateExit(int status);
    virtual int Execl(const char* path, const char* arg0, const char* arg1, const char* arg2, const char* arg3);
    virtual int Execv(const char* path, const char* const* arguments);
    virtual int Execvp(const char* name, const char* const* arguments);
    virtual Uid_t Getuid();
    virtual Uid_t Geteuid();
    virtual Gid_t Getgid();
    virtual Gid_t Getegid();
    virtual char* Getlogin();
    virtual int Kill(int pid, int signal);
    virtual int Killpg(int group, int signal);
    virtual int PauseProc();
    virtual PerlIO* Popen(const char* command, const char* mode);
    virtual int Pclose(PerlIO* stream);
    virtual int Pipe(int* descriptors);
    virtual int Setuid(uid_t uid);
    virtual int Setgid(gid_t gid);
    // `sleep`: named apart from the platform's Sleep, which a host member
    // must reach unhidden.
    virtual int ProcSleep(unsigned int seconds);
    virtual int Times(struct tms* buffer);
    virtual int Wait(int* status);
    virtual int Waitpid(int pid, int* status, int options);
    virtual Sighandler_t Signal(int number, Sighandler_t handler);
    virtual int Fork();
    virtual int Getpid();
    virtual void* DynaLoader(const char* fileName);
    virtual void GetOSError(SV* sv, DWORD error);
    virtual int Spawnvp(int mode, const char* name, const char* const* arguments);
    virtual int LastHost();
    virtual PerlIO* PopenList(const char* mode, IV count, SV** arguments);
    virtual int GetTimeOfDay(struct timeval* time, void* zone);

    // 6. Which descriptors and streams stand for the script's standard
    // streams.
    virtual bool IsStdinStream(FILE* stream);
    virtual bool IsStdinFd(int fd);
    // Reads the descriptor through `fd` (never writes through it).
    virtual bool IsStdoutStream(FILE* stream, int* fd);
    // Marks output produced whenever it answers true.
    virtual bool IsStdoutFd(int fd);
    virtual bool IsStderrStream(FILE* stream, int fd);
    virtual bool IsStderrFd(int fd);

    // Which descriptors stand for what (StandardDescriptors.cpp).
    bool IsRequestFd(int fd);
    void LeaveStandardSets(int fd);
    int RealFd(int fd);
    bool IsClosedSlot(int fd);
    void ReleaseSlot(int slot);
    int OpenStandIn();
    int ClaimSlot(int fd);
    // The script's share of the descriptor table (DescriptorShare.cpp):
    // whether `wanted` more would pass its limit (errno EMFILE then), the
    // count of a descriptor the host opened (answered as given), and the
    // close of a descriptor through Perl's table.
    bool NoRoomForDescriptors(int wanted);
    int Counted(int fd);
    int CloseCounted(int fd);

    // 7. The end-of-request close of what the script left open: recorded
    // streams first, then its pipe descriptors.
    virtual void Cleanup();

    // The most descriptors the script may hold open at once (0: no limit),
    // set before PerlCreate (DescriptorShare.cpp).
    void SetOpenFileLimit(unsigned count) { descriptorShare.SetLimit(count); }

    // 8. Process state kept to the request (ProcessState.cpp): the mask
    // the host's umask starts with; the locale made the thread's own before
    // an interpreter is made, and "C" again after it is destroyed.
    static int ServerFileMask();
    static void ResetThreadLocale();
    static void RestoreLocale();

    // 9. The script's time limit (ScriptTimeLimit.cpp). A limit set before
    // PerlParse holds from the start of the parse to the end of the
    // destruction; 0 is none. When it runs out, the script's children are
    // ended and the script is stopped at Perl's next signal check (or at
    // once, when it waits in the host's sleep or for a command).
    void SetTimeLimit(unsigned seconds) { timeLimit.SetSeconds(seconds); }
    bool TimedOut() const { return timeLimit.RanOut(); }
    // Each child process the script starts joins the request's job, to be
    // ended with the script. This Perl hands every child it makes to
    // ChildStarting before the child runs any code, so that what the child
    // starts at once is in the job too; with a Perl that does not, the child
    // `pid` joins once it runs (RecordChild, called after each spawn).
    static void ChildStarting(PerlInterpreter* perl, HANDLE process);
    void RecordChild(int pid);
    // Stops the script (never returns) once its time has run out.
    void StopIfOutOfTime()
    {
        if (timeLimit.RanOut())
            StopForTimeLimit();
    }

    // On the watchdog's thread, when the deadline has passed
    // (ScriptWatchdog.cpp).
    void TimeLimitReached();

    // Marks the calling thread as the one running the interpreter's code
    // for its lifetime (each call into Perl makes one), so that a stop for
    // the time limit breaks the waits of that thread and of no other.
    class ScriptThreadScope {
    public:
        explicit ScriptThreadScope(ExtHost& host);
        ~ScriptThreadScope();
        ScriptThreadScope(const ScriptThreadScope&) = delete;
        ScriptThreadScope& operator=(const ScriptThreadScope&) = delete;

    private:
        TimeLimitState& limit;
        DWORD saved;
    };

private:
    void ArmTimeLimit();
    void DisarmTimeLimit();
    static void TimeLimitSignalHandler(int signal);
    [[noreturn]] void StopForTimeLimit();
    // `child` (a handle the host owns from now on) joins the request's job.
    void AdoptChild(HANDLE child);
    // flock on the real descriptor `fd`, stopped when the time runs out.
    int LockWithinTimeLimit(int fd, int operation);
    // `system`: runs the command with its standard output and error on pipes
    // whose bytes are written to the script's descriptors 1 and 2 as they
    // come, and answers its exit code (ChildProcesses.cpp); -1 when it cannot
    // start.
    int SpawnRelayingOutput(const char* name, const char* const* arguments);
    bool RelayWaitingOutput(HANDLE output, int fd);
    // Runs `spawn` with the next child's standard handles set to `in`, `out`
    // and `err`; the child's ends of its pipes (`childEnds`, descriptors) are
    // inheritable only for the spawn and closed before any other spawn.
    template <typename Spawn>
    int SpawnWithHandles(HANDLE in, HANDLE out, HANDLE err, std::initializer_list<int> childEnds, Spawn spawn);

    // What both ways of making the interpreter share: before it is made,
    // the host's records of an earlier one forgotten, its own tables given
    // to Perl and the memory its pools keep for the next interpreter set
    // (kept pools); once Perl has made it on them, its memory limit set
    // and Perl's default standard streams (handed back in the default
    // tables) taken as the script's.
    void PrepareForInterpreter();
    void AdoptInterpreterDefaults();

    // One call into Perl with every guard armed, and its form for a call
    // that answers a status (GuardedPerlCall.h); every lifecycle step that
    // runs the interpreter's code goes through it.
    template <typename Call>
    PerlCallEnd GuardedPerlCall(int& status, Call call, PerlCallGuards guards);
    template <typename Call>
    int GuardedStatus(const char* failure, Call call);

    // After a stack overflow: re-arms the thread's stack guard and marks
    // the host; answers the failed call's result.
    int OnStackOverflow();
    // After a fault: keeps what it was; answers the failed call's result.
    int OnScriptFault(const ScriptFaultScope& scope);
    // Frees an interpreter that overflowed its stack or faulted.
    void ReleaseAbandonedInterpreter();

    // A signal sent to the server's own process, delivered to the script
    // instead (ScriptSignals.cpp); answers as kill does.
    int SignalScript(int signal);
    // Ends the script as exit(status) does (ScriptExit.cpp).
    [[noreturn]] void EndScript(int status);

    // A command pipe and its hidden child (ChildProcesses.cpp).
    template <typename Spawn>
    PerlIO* OpenCommandPipe(const char* mode, Spawn spawn);

    // Waits for commands that take the script's alarm and signals, and the
    // relay of a write pipe's command's output (CommandWaits.cpp).
    // TakeAsyncEvents lets Perl despatch what came for the script (a
    // handler that dies leaves from there) and stops it when its time is
    // out; WaitWithEvents waits for `object` (or none) at most
    // `milliseconds`, ending early for a message of the script's thread,
    // and then takes the events.
    void TakeAsyncEvents();
    void WaitWithEvents(HANDLE object, DWORD milliseconds);
    // Until the read pipe `fd` holds data or has ended.
    void WaitForCommandOutput(int fd);
    // The relay of a write pipe's command: made with the command's ends of
    // its output and error pipes (null when they cannot be made), run once
    // the command has started, stopped when it has ended (passing what is
    // left unless the host is going).
    struct CommandOutputRelay* StartCommandOutputRelay(int childEnds[2]);
    void RunCommandOutputRelay(struct CommandOutputRelay* relay);
    void StopCommandOutputRelay(struct CommandOutputRelay* relay, bool passOutput);
    // What the write pipes' commands wrote so far, to descriptors 1 and 2.
    void PassRelayedOutput();
    // Stops the relays of the pipes still open (the end of the request).
    void StopCommandOutputRelays(bool passOutput);
    int CloseWritePipe(const CommandPipe& pipe);

public:
    // Data, in this order; public because Perl's entry functions and the
    // bookkeeping reach it directly.

    // Perl's default tables after creation (the host's own before).
    struct IPerlEnv* defaultEnv;
    struct IPerlStdIO* defaultStdIO;
    struct IPerlLIO* defaultLIO;
    struct IPerlProc* defaultProc;
    // The tables the interpreter calls; their addresses identify this host.
    struct IPerlEnv ownEnv;
    struct IPerlStdIO ownStdIO;
    struct IPerlLIO ownLIO;
    struct IPerlProc ownProc;
    PerlInterpreter* interpreter;
    // Perl's default standard streams, taken right after creation, and the
    // descriptors standing for them (StandardStreams.h).
    StandardStreams standardStreams;
    ClientConnection* connection; // not owned
    OpenStreamTable openStreams;
    // The command pipes open now and the pipe descriptors made for the
    // script (ScriptPipes.h).
    ScriptPipes scriptPipes;
    // The script's environment, once SeedEnvironment has made it (until
    // then Perl's own answers).
    ScriptEnvironment environment;
    // The next child's standard handles, the children to end with the
    // script and the request's job (ScriptChildren.h).
    ScriptChildren scriptChildren;
    // Where Exit lands when Perl has no jump environment of its own: set by
    // each call into Perl (ExtHostLifecycle.cpp) for its duration.
    jmp_buf* exitTarget;
    // The most bytes the interpreter's own memory may take (0: no limit),
    // set before PerlCreate; going past it ends the script with Perl's
    // "Out of memory!".
    size_t memoryLimit;

private:
    // Data only the host's own operations reach.
    friend class ScriptWatchdog::List; // links through timeLimit

    // The descriptors counted against the script's limit (DescriptorShare.h).
    DescriptorShare descriptorShare;
    // Where a server variable asked for by name is answered.
    ServerValueBuffer serverValue;
    // The entries %ENV was filled from, and the next of them Perl is
    // expected to write back while it fills %ENV (EnvironmentSeed.h).
    EnvironmentSeed environmentSeed;
    // The interpreter's program name (its argument vector's first element):
    // a copy of the caller's, because Perl writes an assignment to $0 into
    // that element's memory.
    char programName[512];
    // The time limit: its seconds, whether they ran out, the host's place
    // in the watchdog's list and the thread running the script
    // (TimeLimitState.h).
    TimeLimitState timeLimit;
    // The script's file-creation mask (umask).
    int fileMask;
    bool stackOverflowed;
    ScriptFault fault;
    // What the descriptors 0, 1 and 2 stand for in this interpreter.
    StandardSlots standardSlots;
    // The script called flock: its descriptors are closed, never kept
    // (KeptLibraryFiles.h), since closing is what lets its locks go.
    bool lockedFiles = false;
};
