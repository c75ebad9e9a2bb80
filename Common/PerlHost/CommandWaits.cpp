// What a script waits for from its commands, waited for as perl.exe's own
// waits do: the script's alarm (a timer message of its thread) and the
// signals raised for it are taken while it waits, so a handler that dies
// ends the wait, and a stop for the time limit ends it too. Used by the
// wait of `system` (ChildProcesses.cpp), by reads of a read pipe's command
// (a pipe open and backticks) and by the relay of a write pipe's command's
// output.
//
// The output of a write pipe's command (`open my $p, '|-', 'sort'`) goes
// where the script's STDOUT and STDERR go, as a CGI script's child's does:
// its standard output and error are pipes that two relay threads read as
// the command writes (so the command never waits on its output while the
// script writes to it), and the script's thread passes what they read to
// its descriptors 1 and 2, in the order it came, at each write to the pipe
// and while it waits for the command at the close.
#include "ExtHost.h"

#include "PerlEntryPoints.h"

#include <fcntl.h>
#include <io.h>

#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

const unsigned RelayReadSize = 16 * 1024;
// The longest pause between looks at an empty pipe or a running command.
const DWORD LongestPauseMilliseconds = 16;

} // namespace

struct CommandOutputRelay {
    struct Reader {
        CommandOutputRelay* relay;
        int fd;     // the relay's end of the pipe
        int target; // the script's descriptor it is passed to
        HANDLE thread;
    };

    Reader readers[2];
    std::mutex lock;
    std::vector<std::pair<int, std::string>> pieces;

    static DWORD WINAPI Read(void* context)
    {
        Reader& reader = *static_cast<Reader*>(context);
        HANDLE pipe = reinterpret_cast<HANDLE>(_get_osfhandle(reader.fd));
        char buffer[RelayReadSize];
        DWORD got = 0;
        while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            std::lock_guard<std::mutex> guard(reader.relay->lock);
            reader.relay->pieces.emplace_back(reader.target, std::string(buffer, got));
        }
        return 0;
    }
};

void ExtHost::TakeAsyncEvents()
{
    if (PerlProcessEntryPoints.win32_async_check && interpreter)
        PerlProcessEntryPoints.win32_async_check(interpreter);
    StopIfOutOfTime();
}

void ExtHost::WaitWithEvents(HANDLE object, DWORD milliseconds)
{
    DWORD count = object ? 1 : 0;
    DWORD woke = ::MsgWaitForMultipleObjects(count, object ? &object : nullptr, FALSE, milliseconds, QS_ALLINPUT);
    if (woke != WAIT_OBJECT_0 || count == 0)
        TakeAsyncEvents();
}

void ExtHost::WaitForCommandOutput(int fd)
{
    HANDLE pipe = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    for (DWORD pause = 1;; pause = pause < LongestPauseMilliseconds ? pause * 2 : LongestPauseMilliseconds) {
        DWORD available = 0;
        // Data, or the end of the pipe (which the read then answers).
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available > 0)
            return;
        WaitWithEvents(nullptr, pause);
    }
}

// The command's ends of its output and error pipes in `childEnds` (to be
// closed after the spawn); null, with nothing left open, when the pipes
// cannot be made.
CommandOutputRelay* ExtHost::StartCommandOutputRelay(int childEnds[2])
{
    auto* relay = new (std::nothrow) CommandOutputRelay();
    if (!relay)
        return nullptr;
    int ends[2][2];
    for (int n = 0; n < 2; ++n) {
        if (_pipe(ends[n], RelayReadSize, _O_BINARY | _O_NOINHERIT) == -1) {
            if (n == 1) {
                _close(ends[0][0]);
                _close(ends[0][1]);
            }
            delete relay;
            return nullptr;
        }
        relay->readers[n] = {relay, ends[n][0], n + 1, nullptr};
        childEnds[n] = ends[n][1];
    }
    return relay;
}

void ExtHost::RunCommandOutputRelay(CommandOutputRelay* relay)
{
    for (auto& reader : relay->readers)
        reader.thread = ::CreateThread(nullptr, 64 * 1024, CommandOutputRelay::Read, &reader,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
}

void ExtHost::PassRelayedOutput()
{
    scriptPipes.ForEachRelay([this](CommandOutputRelay& relay) {
        std::vector<std::pair<int, std::string>> taken;
        {
            std::lock_guard<std::mutex> guard(relay.lock);
            taken.swap(relay.pieces);
        }
        for (auto& piece : taken)
            LioWrite(piece.first, piece.second.data(), static_cast<unsigned>(piece.second.size()));
    });
}

// After the command has ended: what it left in the pipes is passed on
// (unless `passOutput` is false: the host is going); a program it started
// that still holds them is not waited for (the reads still waiting on an
// empty pipe are cancelled).
void ExtHost::StopCommandOutputRelay(CommandOutputRelay* relay, bool passOutput)
{
    for (auto& reader : relay->readers) {
        if (!reader.thread)
            continue;
        HANDLE pipe = reinterpret_cast<HANDLE>(_get_osfhandle(reader.fd));
        while (::WaitForSingleObject(reader.thread, 5) == WAIT_TIMEOUT) {
            DWORD available = 0;
            if (::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available == 0)
                ::CancelSynchronousIo(reader.thread);
        }
        ::CloseHandle(reader.thread);
        reader.thread = nullptr;
    }
    if (passOutput)
        PassRelayedOutput();
    scriptPipes.RemoveRelayed(relay);
    for (auto& reader : relay->readers)
        _close(reader.fd);
    delete relay;
}

void ExtHost::StopCommandOutputRelays(bool passOutput)
{
    while (CommandOutputRelay* relay = scriptPipes.AnyRelay())
        StopCommandOutputRelay(relay, passOutput);
}

// The close of a write pipe: the script's end is closed (the command sees
// the end of its input), and the command is waited for while its output is
// passed on. The pipe stays in the records until its relay has stopped, so
// that a handler that dies in the wait leaves the relay to the end of the
// request.
int ExtHost::CloseWritePipe(const CommandPipe& pipe)
{
    CommandOutputRelay* relay = pipe.relay;
    DWORD pid = pipe.pid;
    PerlIO* stream = pipe.stream;
    scriptPipes.DetachScriptEnd(relay);
    PerlProcessEntryPoints.Perl_PerlIO_close(interpreter, stream);
    HANDLE child = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (child) {
        {
            // Closed with the host, should a handler that dies leave the wait.
            scriptChildren.Keep(child);
        }
        while (::WaitForSingleObject(child, 0) == WAIT_TIMEOUT) {
            PassRelayedOutput();
            WaitWithEvents(child, LongestPauseMilliseconds);
        }
    }
    StopCommandOutputRelay(relay, true);
    int status = -1;
    Waitpid(static_cast<int>(pid), &status, 0);
    return status;
}
