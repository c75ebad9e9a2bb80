/*
 * Fills the three descriptor sets, then queries or leaves them together.
 */
#include "StandardStreams.h"

void StandardStreams::Adopt(FILE* in, FILE* out, FILE* err, int inFd, int outFd, int errFd)
{
    stdinStream = in;
    stdoutStream = out;
    stderrStream = err;
    stdinFds.Add(inFd);
    stdoutFds.Add(outFd);
    stderrFds.Add(errFd);
}

bool StandardStreams::StandsForRequest(int fd) const
{
    return stdinFds.Contains(fd) || stdoutFds.Contains(fd) || stderrFds.Contains(fd);
}

void StandardStreams::Leave(int fd)
{
    // One descriptor may stand for both output and error, so no set is skipped.
    stdinFds.Remove(fd);
    stdoutFds.Remove(fd);
    stderrFds.Remove(fd);
}
