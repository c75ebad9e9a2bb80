// The script's standard streams: the three streams Perl handed out when
// the interpreter was made, and the sets of descriptors that stand for the
// script's standard input, output and error, which start with those
// streams' descriptors and follow the script's duplications of them
// (ExtHostPredicates.cpp, StandardDescriptors.cpp). It only remembers: it
// opens, closes and owns nothing.
#pragma once

#include "FdSet.h"

#include <cstdio>

class StandardStreams {
public:
    // A new interpreter's streams and their descriptors.
    void Adopt(FILE* in, FILE* out, FILE* err, int inFd, int outFd, int errFd);
    // Before an interpreter is made: no stream is the script's yet.
    void ForgetStreams() { stdinStream = stdoutStream = stderrStream = nullptr; }

    FILE* StdinStream() const { return stdinStream; }
    FILE* StdoutStream() const { return stdoutStream; }
    FILE* StderrStream() const { return stderrStream; }

    bool StandsForStdin(int fd) const { return stdinFds.Contains(fd); }
    bool StandsForStdout(int fd) const { return stdoutFds.Contains(fd); }
    bool StandsForStderr(int fd) const { return stderrFds.Contains(fd); }
    // Whether `fd` stands for any of the three.
    bool StandsForRequest(int fd) const;

    void JoinStdin(int fd) { stdinFds.Add(fd); }
    void JoinStdout(int fd) { stdoutFds.Add(fd); }
    void JoinStderr(int fd) { stderrFds.Add(fd); }
    // `fd` stands for none of the three afterwards.
    void Leave(int fd);

private:
    FILE* stdinStream = nullptr;
    FILE* stdoutStream = nullptr;
    FILE* stderrStream = nullptr;
    FdSet stdinFds;
    FdSet stdoutFds;
    FdSet stderrFds;
};
