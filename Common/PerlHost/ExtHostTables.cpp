// Dispatch from Perl's host-interface entries to the host's operations.
//
// Every entry function takes the table pointer Perl passes, finds the host
// that owns that table, and calls the host's virtual operation with the
// remaining arguments unchanged, answering its answer unchanged. A generic
// entry does this for every regular entry; the few irregular ones are
// written out below.
#include "ExtHostTables.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

// ExtHost has virtual operations, so the language calls offsetof on it
// "conditionally supported"; this compiler supports it for a class without
// virtual bases, which is what Perl's own host does for its tables.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#define HOST_OF_TABLE(table, member)                                                                                   \
    reinterpret_cast<ExtHost*>(reinterpret_cast<char*>(table) - offsetof(ExtHost, member))

ExtHost* HostOfTable(struct IPerlEnv* table)
{
    return HOST_OF_TABLE(table, ownEnv);
}
ExtHost* HostOfTable(struct IPerlStdIO* table)
{
    return HOST_OF_TABLE(table, ownStdIO);
}
ExtHost* HostOfTable(struct IPerlLIO* table)
{
    return HOST_OF_TABLE(table, ownLIO);
}
ExtHost* HostOfTable(struct IPerlProc* table)
{
    return HOST_OF_TABLE(table, ownProc);
}

#undef HOST_OF_TABLE
#pragma GCC diagnostic pop

namespace {

// The entry function of operation `Op`, for any of the four tables; its
// type is the entry's type, so a table entry that does not match its
// operation's arguments or result does not compile.
template <auto Op>
struct Entry;

template <typename Result, typename... Arguments, Result (ExtHost::*Op)(Arguments...)>
struct Entry<Op> {
    template <typename Table>
    static Result Call(Table* table, Arguments... arguments)
    {
        return (HostOfTable(table)->*Op)(arguments...);
    }
};

// Irregular entries.

// Exit and ImmediateExit never come back; should a host's do, Perl would go
// on past a point it cannot pass, so the process stops instead.
[[noreturn]] void ExitEntry(struct IPerlProc* table, int status)
{
    HostOfTable(table)->Exit(status);
    std::abort();
}

[[noreturn]] void ImmediateExitEntry(struct IPerlProc* table, int status)
{
    HostOfTable(table)->ImmediateExit(status);
    std::abort();
}

int VprintfEntry(struct IPerlStdIO* table, FILE* stream, const char* format, va_list arguments)
{
    return HostOfTable(table)->Vprintf(stream, format, arguments);
}

// Gathers its arguments into a list and arrives at Vprintf by the pVprintf
// entry.
int PrintfEntry(struct IPerlStdIO* table, FILE* stream, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int result = VprintfEntry(table, stream, format, arguments);
    va_end(arguments);
    return result;
}

// Line buffering is SetVBuf with no buffer, _IOLBF and size 0.
void SetlinebufEntry(struct IPerlStdIO* table, FILE* stream)
{
    HostOfTable(table)->SetVBuf(stream, nullptr, _IOLBF, 0);
}

} // namespace

#define ENTRY(op) Entry<&ExtHost::op>::Call

const struct IPerlEnv ExtHostEnvTable = {
    ENTRY(Getenv),      ENTRY(Putenv),       ENTRY(GetenvLen),     ENTRY(EnvUname),     ENTRY(Clearenv),
    ENTRY(GetChildenv), ENTRY(FreeChildenv), ENTRY(GetChilddir),   ENTRY(FreeChilddir), ENTRY(EnvOsID),
    ENTRY(LibPath),     ENTRY(SiteLibPath),  ENTRY(VendorLibPath), ENTRY(GetChildIO),
};

const struct IPerlStdIO ExtHostStdIOTable = {
    ENTRY(Stdin),   ENTRY(Stdout),       ENTRY(Stderr),   ENTRY(StdioOpen), ENTRY(StdioClose), ENTRY(Eof),
    ENTRY(Error),   ENTRY(Clearerr),     ENTRY(Getc),     ENTRY(GetBase),   ENTRY(GetBufsiz),  ENTRY(GetCnt),
    ENTRY(GetPtr),  ENTRY(Gets),         ENTRY(Putc),     ENTRY(Puts),      ENTRY(Flush),      ENTRY(Ungetc),
    ENTRY(Fileno),  ENTRY(Fdopen),       ENTRY(Reopen),   ENTRY(StdioRead), ENTRY(StdioWrite), ENTRY(SetBuf),
    ENTRY(SetVBuf), ENTRY(SetCnt),       ENTRY(SetPtr),   SetlinebufEntry,  PrintfEntry,       VprintfEntry,
    ENTRY(Tell),    ENTRY(Seek),         ENTRY(Rewind),   ENTRY(Tmpfile),   ENTRY(Getpos),     ENTRY(Setpos),
    ENTRY(Init),    ENTRY(InitOSExtras), ENTRY(Fdupopen),
};

const struct IPerlLIO ExtHostLIOTable = {
    ENTRY(Access), ENTRY(Chmod),    ENTRY(Chown),    ENTRY(Chsize),  ENTRY(LioClose), ENTRY(Dup),     ENTRY(Dup2),
    ENTRY(Flock),  ENTRY(FileStat), ENTRY(IOCtl),    ENTRY(Isatty),  ENTRY(Link),     ENTRY(Lseek),   ENTRY(Lstat),
    ENTRY(Mktemp), ENTRY(LioOpen),  ENTRY(LioOpen3), ENTRY(LioRead), ENTRY(Rename),   ENTRY(Setmode), ENTRY(NameStat),
    ENTRY(Tmpnam), ENTRY(Umask),    ENTRY(Unlink),   ENTRY(Utime),   ENTRY(LioWrite), ENTRY(SymLink), ENTRY(ReadLink),
};

const struct IPerlProc ExtHostProcTable = {
    ENTRY(Abort),    ENTRY(Crypt),     ExitEntry,           ImmediateExitEntry, ENTRY(Execl),      ENTRY(Execv),
    ENTRY(Execvp),   ENTRY(Getuid),    ENTRY(Geteuid),      ENTRY(Getgid),      ENTRY(Getegid),    ENTRY(Getlogin),
    ENTRY(Kill),     ENTRY(Killpg),    ENTRY(PauseProc),    ENTRY(Popen),       ENTRY(Pclose),     ENTRY(Pipe),
    ENTRY(Setuid),   ENTRY(Setgid),    ENTRY(ProcSleep),    ENTRY(Times),       ENTRY(Wait),       ENTRY(Waitpid),
    ENTRY(Signal),   ENTRY(Fork),      ENTRY(Getpid),       ENTRY(DynaLoader),  ENTRY(GetOSError), ENTRY(Spawnvp),
    ENTRY(LastHost), ENTRY(PopenList), ENTRY(GetTimeOfDay),
};

#undef ENTRY

// Every entry of Perl's tables is filled: a table of this Perl with more
// entries than the host knows would leave the rest null.
static_assert(sizeof(ExtHostEnvTable) == 14 * sizeof(void*), "IPerlEnv has 14 entries");
static_assert(sizeof(ExtHostStdIOTable) == 39 * sizeof(void*), "IPerlStdIO has 39 entries");
static_assert(sizeof(ExtHostLIOTable) == 28 * sizeof(void*), "IPerlLIO has 28 entries");
static_assert(sizeof(ExtHostProcTable) == 33 * sizeof(void*), "IPerlProc has 33 entries");
