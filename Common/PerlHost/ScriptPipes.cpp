/*
 * Looks up, detaches and removes open command pipes by linear search; a returned entry points into
 * the vector, so adding or removing a pipe can invalidate it.
 */
#include "ScriptPipes.h"

const ScriptPipes::CommandPipe* ScriptPipes::CommandOf(int fd) const
{
    // Detached pipes hold fd -1, so a negative `fd` must match nothing.
    for (const CommandPipe& pipe : commandPipes)
        if (fd >= 0 && pipe.fd == fd)
            return &pipe;
    return nullptr;
}

const ScriptPipes::CommandPipe* ScriptPipes::CommandOfStream(const PerlIO* stream) const
{
    for (const CommandPipe& pipe : commandPipes)
        if (pipe.stream == stream)
            return &pipe;
    return nullptr;
}

void ScriptPipes::RemoveCommand(const PerlIO* stream)
{
    for (auto pipe = commandPipes.begin(); pipe != commandPipes.end(); ++pipe) {
        if (pipe->stream == stream) {
            // Erasing invalidates the loop's iterator, hence the immediate return.
            commandPipes.erase(pipe);
            return;
        }
    }
}

void ScriptPipes::RemoveRelayed(const CommandOutputRelay* relay)
{
    for (auto pipe = commandPipes.begin(); pipe != commandPipes.end(); ++pipe) {
        if (pipe->relay == relay) {
            commandPipes.erase(pipe);
            return;
        }
    }
}

void ScriptPipes::DetachScriptEnd(const CommandOutputRelay* relay)
{
    for (CommandPipe& pipe : commandPipes) {
        if (pipe.relay == relay) {
            // With both keys cleared, a reused descriptor or stream address cannot find this
            // entry; its relay still does.
            pipe.stream = nullptr;
            pipe.fd = -1;
        }
    }
}

CommandOutputRelay* ScriptPipes::AnyRelay() const
{
    CommandOutputRelay* relay = nullptr;
    // No early exit, so the newest wins: relays A then B give B.
    for (const CommandPipe& pipe : commandPipes)
        if (pipe.relay)
            relay = pipe.relay;
    return relay;
}
