// Command pipes: a script's `open(my $fh, "cmd |")`, `open(my $fh, "| cmd")`,
// list-form pipe opens and backticks run the command as a hidden child
// process connected to the script through an anonymous pipe.
//
// The pipe is made uninheritable; only the child's end is made inheritable,
// for the moment of the spawn, and pipe spawns are made one at a time in the
// process. So no child, of this request or of another one running at the same
// time, holds a copy of the script's end: a command reading its standard input
// sees its end when the script closes the pipe.
//
// The child's standard handles reach Perl's spawn through GetChildIO, which
// answers the pending handles while a pipe spawn is in progress.
#include "ExtHost.h"

#include "PerlEntryPoints.h"

#include <fcntl.h>
#include <io.h>

#include <cstring>
#include <mutex>
#include <process.h>
#include <string>
#include <vector>

namespace {

const unsigned PipeBufferSize = 512;

// Held from making a child's pipe end inheritable to closing it here.
std::mutex pipeSpawnLock;

bool PipeSupportBound()
{
    return PerlProcessEntryPoints.PerlIO_fdopen && PerlProcessEntryPoints.Perl_PerlIO_close;
}

// One argument in the form the C runtime's command-line parser splits back
// into the same argument. Perl's spawn passes an argument that already
// begins and ends with a double quote (or has no space) as it stands.
std::string QuotedArgument(const char* argument)
{
    if (*argument && !std::strpbrk(argument, " \t\n\v\""))
        return argument;
    std::string quoted = "\"";
    for (const char* c = argument;; ++c) {
        size_t backslashes = 0;
        while (*c == '\\') {
            ++backslashes;
            ++c;
        }
        if (*c == '\0') {
            quoted.append(backslashes * 2, '\\');
            break;
        }
        quoted.append(*c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        quoted += *c;
    }
    return quoted + '"';
}

} // namespace

void ExtHost::GetChildIO(child_IO_table* table)
{
    defaultEnv->pGetChildIO(defaultEnv, table);
    // Perl's default always gives the process's own standard handles; a pipe
    // child must get its pipe instead.
    bool pipeSpawn = pendingChildIn != INVALID_HANDLE_VALUE || pendingChildOut != INVALID_HANDLE_VALUE;
    if (pipeSpawn) {
        table->childStdIn = pendingChildIn;
        table->childStdOut = pendingChildOut;
        table->childStdErr = pendingChildOut;
    }
    table->dwFlags = STARTF_USESHOWWINDOW;
    table->wShowWindow = SW_HIDE;
}

PerlIO* ExtHost::Popen(const char* command, const char* mode)
{
    if (!command)
        return nullptr;
    return OpenCommandPipe(mode, [&] {
        return PerlEntryPoints.Perl_do_spawn_nowait(interpreter, const_cast<char*>(command));
    });
}

// `open(my $fh, '-|', @command)`: the same hidden child on a pipe, started
// from its argument list without a shell, each argument quoted for the
// child's command line.
PerlIO* ExtHost::PopenList(const char* mode, IV count, SV** arguments)
{
    if (count < 1 || !PerlProcessEntryPoints.Perl_sv_2pv_flags)
        return nullptr;
    std::string program;
    std::vector<std::string> quoted;
    for (IV i = 0; i < count; ++i) {
        SV* sv = arguments[i];
        const char* text = SvPOK(sv) ? SvPVX(sv)
                                     : PerlProcessEntryPoints.Perl_sv_2pv_flags(interpreter, sv, nullptr, SV_GMAGIC);
        if (!text)
            text = "";
        if (i == 0)
            program = text;
        quoted.push_back(QuotedArgument(text));
    }
    std::vector<const char*> argv;
    for (const std::string& argument : quoted)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    return OpenCommandPipe(mode, [&] { return Spawnvp(P_NOWAIT, program.c_str(), argv.data()); });
}

// The pipe, the script's stream on its end, and the child started by
// `spawn` with the other end as its standard input (mode 'w') or output
// (mode 'r'). Null, with both ends closed, when any step fails.
template <typename Spawn>
PerlIO* ExtHost::OpenCommandPipe(const char* mode, Spawn spawn)
{
    if (!mode || (mode[0] != 'r' && mode[0] != 'w') || !PipeSupportBound())
        return nullptr;
    const bool toChild = mode[0] == 'w';
    int ends[2];
    int pipeMode = (mode[1] == 'b' ? _O_BINARY : _O_TEXT) | _O_NOINHERIT;
    if (_pipe(ends, PipeBufferSize, pipeMode) == -1)
        return nullptr;
    const int scriptEnd = toChild ? ends[1] : ends[0];
    const int childEnd = toChild ? ends[0] : ends[1];
    HANDLE childHandle = reinterpret_cast<HANDLE>(_get_osfhandle(childEnd));
    HANDLE childIn = toChild ? childHandle : GetStdHandle(STD_INPUT_HANDLE);
    HANDLE childOut = toChild ? GetStdHandle(STD_OUTPUT_HANDLE) : childHandle;

    PerlIO* stream = PerlProcessEntryPoints.PerlIO_fdopen(scriptEnd, mode);
    if (!stream) {
        LioClose(childEnd);
        LioClose(scriptEnd);
        return nullptr;
    }

    int pid;
    {
        std::lock_guard<std::mutex> spawning(pipeSpawnLock);
        SetHandleInformation(childHandle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        HANDLE savedIn = pendingChildIn, savedOut = pendingChildOut;
        pendingChildIn = childIn;
        pendingChildOut = childOut;
        pid = spawn();
        pendingChildIn = savedIn;
        pendingChildOut = savedOut;
        LioClose(childEnd);
    }
    if (pid == -1) {
        PerlProcessEntryPoints.Perl_PerlIO_close(interpreter, stream);
        return nullptr;
    }

    RecordChild(pid);
    if (toChild) {
        popenWriteStream = stream;
        popenWritePid = static_cast<DWORD>(pid);
    } else {
        popenReadStream = stream;
        popenReadPid = static_cast<DWORD>(pid);
    }
    // What the script's open answers, as with Perl's own pipe open.
    if (PerlProcessEntryPoints.Perl_Iforkprocess_ptr)
        *PerlProcessEntryPoints.Perl_Iforkprocess_ptr(interpreter) = pid;
    return stream;
}

// Waits for the child of a current pipe and answers its status; any other
// stream is closed and answers -1.
int ExtHost::Pclose(PerlIO* stream)
{
    int result = -1;
    if (!stream || !PipeSupportBound())
        return result;
    DWORD pid = 0;
    if (stream == popenWriteStream) {
        popenWriteStream = nullptr;
        pid = popenWritePid;
    } else if (stream == popenReadStream) {
        popenReadStream = nullptr;
        pid = popenReadPid;
    }
    PerlProcessEntryPoints.Perl_PerlIO_close(interpreter, stream);
    if (pid)
        Waitpid(static_cast<int>(pid), &result, 0);
    return result;
}
