// The script's pipes: the command pipes open now (a pipe open or backticks:
// the script's stream and its end of the pipe, the command's process id,
// and for a write pipe the relay of the command's output), and the
// descriptors of the pipes made for the script (pPipe's, and the ends a
// `system` command's output is read from), which the end of the request
// closes when the script left them open. It only remembers: the host opens,
// closes and waits (ChildProcesses.cpp, CommandWaits.cpp).
#pragma once

#include "PerlHeaders.h"

#include "FdSet.h"

#include <windows.h>

#include <vector>

struct CommandOutputRelay;

class ScriptPipes {
public:
    struct CommandPipe {
        PerlIO* stream;
        int fd;
        DWORD pid;
        CommandOutputRelay* relay; // null for a read pipe
    };

    // Command pipes.
    void AddCommand(const CommandPipe& pipe) { commandPipes.push_back(pipe); }
    // The open command pipe whose script end is `fd`, or null.
    const CommandPipe* CommandOf(int fd) const;
    // The open command pipe whose stream is `stream`, or null.
    const CommandPipe* CommandOfStream(const PerlIO* stream) const;
    // Forgets the read pipe whose stream is `stream`.
    void RemoveCommand(const PerlIO* stream);
    // Forgets the write pipe whose relay is `relay`.
    void RemoveRelayed(const CommandOutputRelay* relay);
    // The write pipe of `relay` keeps its place (its relay still runs) but
    // no longer has a script end: the script closed it.
    void DetachScriptEnd(const CommandOutputRelay* relay);
    // The relay of an open write pipe, or null when there is none.
    CommandOutputRelay* AnyRelay() const;
    // Calls `visit` with the relay of each open write pipe, in opening order.
    template <typename Visit>
    void ForEachRelay(Visit visit) const
    {
        for (const CommandPipe& pipe : commandPipes)
            if (pipe.relay)
                visit(*pipe.relay);
    }
    // A new interpreter's pipes are its own.
    void ForgetCommands() { commandPipes.clear(); }

    // Pipe descriptors.
    void AddPipeFd(int fd) { pipeFds.Add(fd); }
    void RemovePipeFd(int fd) { pipeFds.Remove(fd); }
    const FdSet& PipeFds() const { return pipeFds; }

private:
    std::vector<CommandPipe> commandPipes;
    FdSet pipeFds;
};
