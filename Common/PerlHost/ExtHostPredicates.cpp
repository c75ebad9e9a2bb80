// Which streams and descriptors stand for the script's standard input,
// output and error. The streams are the ones Perl handed out when the
// interpreter was made; the descriptor sets start with their descriptors and
// follow the script's duplications of them.
#include "ExtHost.h"

bool ExtHost::IsStdinStream(FILE* stream)
{
    return stream == standardStreams.StdinStream();
}

bool ExtHost::IsStdinFd(int fd)
{
    return standardStreams.StandsForStdin(fd);
}

bool ExtHost::IsStdoutStream(FILE* stream, int* fd)
{
    if (stream == standardStreams.StdinStream() || stream == standardStreams.StderrStream())
        return false;
    return IsStdoutFd(*fd);
}

// Any attempt to write to standard output, even of nothing, and any
// duplication of it counts as output produced.
bool ExtHost::IsStdoutFd(int fd)
{
    if (!standardStreams.StandsForStdout(fd))
        return false;
    SetOutputProduced();
    return true;
}

bool ExtHost::IsStderrStream(FILE* stream, int fd)
{
    if (stream == standardStreams.StdinStream() || stream == standardStreams.StdoutStream())
        return false;
    return standardStreams.StandsForStderr(fd);
}

bool ExtHost::IsStderrFd(int fd)
{
    return standardStreams.StandsForStderr(fd);
}

void ExtHost::CopyStdMembership(int from, int to)
{
    if (IsStdinFd(from))
        standardStreams.JoinStdin(to);
    if (IsStdoutFd(from))
        standardStreams.JoinStdout(to);
    if (IsStderrFd(from))
        standardStreams.JoinStderr(to);
}
