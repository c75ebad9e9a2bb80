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
// `system` runs its command with the command's standard output and error on
// such pipes too; the script's thread reads them while it waits and writes
// what comes to the script's descriptors 1 and 2, so the command's output
// lands where a CGI script's child's would: in the response (its errors in
// the error log), or in the files the script sent STDOUT and STDERR to.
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
// The pipe and the pieces of a `system` command's output.
const unsigned RelayBufferSize = 16 * 1024;
// How long the waiting script sleeps between looks at a quiet pipe.
const DWORD RelayPollMilliseconds = 5;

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
    ScriptChildren::StandardHandles pipeHandles;
    if (scriptChildren.PipeSpawnHandles(pipeHandles)) {
        table->childStdIn = pipeHandles.in;
        table->childStdOut = pipeHandles.out;
        table->childStdErr = pipeHandles.err;
    }
    table->dwFlags = STARTF_USESHOWWINDOW;
    table->wShowWindow = SW_HIDE;
}

PerlIO* ExtHost::Popen(const char* command, const char* mode)
{
    if (!command)
        return nullptr;
    return OpenCommandPipe(
        mode, [&] { return PerlEntryPoints.Perl_do_spawn_nowait(interpreter, const_cast<char*>(command)); });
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
        const char* text =
            SvPOK(sv) ? SvPVX(sv) : PerlProcessEntryPoints.Perl_sv_2pv_flags(interpreter, sv, nullptr, SV_GMAGIC);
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

template <typename Spawn>
int ExtHost::SpawnWithHandles(HANDLE in, HANDLE out, HANDLE err, std::initializer_list<int> childEnds, Spawn spawn)
{
    std::lock_guard<std::mutex> spawning(pipeSpawnLock);
    for (int end : childEnds)
        SetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(end)), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    ScriptChildren::StandardHandles saved = scriptChildren.OfferToNextChild({in, out, err});
    int pid = spawn();
    scriptChildren.OfferToNextChild(saved);
    for (int end : childEnds)
        LioClose(end);
    return pid;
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

    PerlIO* stream = PerlProcessEntryPoints.PerlIO_fdopen(scriptEnd, mode);
    if (!stream) {
        LioClose(childEnd);
        LioClose(scriptEnd);
        return nullptr;
    }

    // A write pipe's command writes its output and errors into its relay; a
    // read pipe's command writes both into the pipe.
    int pid = -1;
    CommandOutputRelay* relay = nullptr;
    if (toChild) {
        int relayEnds[2];
        relay = StartCommandOutputRelay(relayEnds);
        if (relay) {
            pid = SpawnWithHandles(childHandle, reinterpret_cast<HANDLE>(_get_osfhandle(relayEnds[0])),
                                   reinterpret_cast<HANDLE>(_get_osfhandle(relayEnds[1])),
                                   {childEnd, relayEnds[0], relayEnds[1]}, spawn);
            if (pid == -1)
                StopCommandOutputRelay(relay, false);
            else
                RunCommandOutputRelay(relay);
        } else {
            LioClose(childEnd);
        }
    } else {
        pid = SpawnWithHandles(GetStdHandle(STD_INPUT_HANDLE), childHandle, childHandle, {childEnd}, spawn);
    }
    if (pid == -1) {
        PerlProcessEntryPoints.Perl_PerlIO_close(interpreter, stream);
        return nullptr;
    }

    RecordChild(pid);
    scriptPipes.AddCommand({stream, scriptEnd, static_cast<DWORD>(pid), relay});
    // What the script's open answers, as with Perl's own pipe open.
    if (PerlProcessEntryPoints.Perl_Iforkprocess_ptr)
        *PerlProcessEntryPoints.Perl_Iforkprocess_ptr(interpreter) = pid;
    return stream;
}

// Waits for the child of an open command pipe and answers its status; any
// other stream is closed and answers -1.
int ExtHost::Pclose(PerlIO* stream)
{
    int result = -1;
    if (!stream || !PipeSupportBound())
        return result;
    DWORD pid = 0;
    if (const CommandPipe* pipe = scriptPipes.CommandOfStream(stream)) {
        if (pipe->relay)
            return CloseWritePipe(*pipe);
        pid = pipe->pid;
        scriptPipes.RemoveCommand(stream);
    }
    PerlProcessEntryPoints.Perl_PerlIO_close(interpreter, stream);
    if (pid)
        Waitpid(static_cast<int>(pid), &result, 0);
    return result;
}

// Passes on what the pipe `output` of a command holds now to the script's
// descriptor `fd`; false when it held nothing (or has no writer left and is
// empty).
bool ExtHost::RelayWaitingOutput(HANDLE output, int fd)
{
    DWORD available = 0;
    if (!PeekNamedPipe(output, nullptr, 0, nullptr, &available, nullptr) || available == 0)
        return false;
    char buffer[RelayBufferSize];
    DWORD got = 0;
    if (!ReadFile(output, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr) || got == 0)
        return false;
    LioWrite(fd, buffer, got);
    return true;
}

// `system`: the command runs with its standard output and error on pipes
// that the waiting script's thread empties into its descriptors 1 and 2 (its
// standard input is the process's, as before), and answers its exit code as
// Perl's own wait does. Once the command has ended, what it left in the pipes
// is passed on; a program it started that still holds them is not waited for.
// Perl's records of the child are cleared by its own waitpid.
int ExtHost::SpawnRelayingOutput(const char* name, const char* const* arguments)
{
    const int targets[2] = {1, 2};
    int ends[2][2];
    for (int n = 0; n < 2; ++n) {
        if (_pipe(ends[n], RelayBufferSize, _O_BINARY | _O_NOINHERIT) == -1) {
            if (n == 1) {
                LioClose(ends[0][0]);
                LioClose(ends[0][1]);
            }
            return -1;
        }
        // Closed at the request's end should a stop for the time limit leave it.
        scriptPipes.AddPipeFd(ends[n][0]);
    }
    int pid = SpawnWithHandles(GetStdHandle(STD_INPUT_HANDLE), reinterpret_cast<HANDLE>(_get_osfhandle(ends[0][1])),
                               reinterpret_cast<HANDLE>(_get_osfhandle(ends[1][1])), {ends[0][1], ends[1][1]},
                               [&] { return defaultProc->pSpawnvp(defaultProc, P_NOWAIT, name, arguments); });
    HANDLE outputs[2];
    for (int n = 0; n < 2; ++n)
        outputs[n] = reinterpret_cast<HANDLE>(_get_osfhandle(ends[n][0]));
    auto relayWaiting = [&] {
        bool moved = false;
        for (int n = 0; n < 2; ++n)
            moved = RelayWaitingOutput(outputs[n], targets[n]) || moved;
        return moved;
    };
    auto closePipes = [&] {
        for (int n = 0; n < 2; ++n)
            LioClose(ends[n][0]);
    };
    if (pid == -1) {
        closePipes();
        return -1;
    }
    RecordChild(pid);

    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (child) {
        // Closed with the host: the script's alarm or its time limit may
        // leave the wait without coming back here.
        scriptChildren.Keep(child);
    }
    int status = 0;
    bool ended = false;
    while (!ended) {
        if (!relayWaiting()) {
            if (child) {
                ended = ::WaitForSingleObject(child, 0) == WAIT_OBJECT_0;
                if (!ended)
                    WaitWithEvents(child, RelayPollMilliseconds);
            } else {
                ::Sleep(RelayPollMilliseconds);
                ended = defaultProc->pWaitpid(defaultProc, pid, &status, WNOHANG) == pid;
                if (!ended)
                    TakeAsyncEvents();
            }
        }
        StopIfOutOfTime();
    }
    while (relayWaiting()) {
    }
    closePipes();

    if (!child)
        return status >> 8;
    DWORD exitCode = 0;
    GetExitCodeProcess(child, &exitCode);
    defaultProc->pWaitpid(defaultProc, pid, &status, 0);
    return static_cast<int>(exitCode);
}
