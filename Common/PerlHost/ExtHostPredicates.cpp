// Which streams and descriptors stand for the script's standard input,
// output and error. The streams are the ones Perl handed out when the
// interpreter was made; the descriptor sets start with their descriptors and
// follow the script's duplications of them.
#include "ExtHost.h"

bool ExtHost::IsStdinStream(FILE* stream)
{
    return stream == stdinStream;
}

bool ExtHost::IsStdinFd(int fd)
{
    return stdinFds.Contains(fd);
}

bool ExtHost::IsStdoutStream(FILE* stream, int* fd)
{
    if (stream == stdinStream || stream == stderrStream)
        return false;
    return IsStdoutFd(*fd);
}

// Any attempt to write to standard output, even of nothing, and any
// duplication of it counts as output produced.
bool ExtHost::IsStdoutFd(int fd)
{
    if (!stdoutFds.Contains(fd))
        return false;
    SetOutputProduced();
    return true;
}

bool ExtHost::IsStderrStream(FILE* stream, int fd)
{
    if (stream == stdinStream || stream == stdoutStream)
        return false;
    return stderrFds.Contains(fd);
}

bool ExtHost::IsStderrFd(int fd)
{
    return stderrFds.Contains(fd);
}

void ExtHost::CopyStdMembership(int from, int to)
{
    if (IsStdinFd(from))
        stdinFds.Add(to);
    if (IsStdoutFd(from))
        stdoutFds.Add(to);
    if (IsStderrFd(from))
        stderrFds.Add(to);
}
