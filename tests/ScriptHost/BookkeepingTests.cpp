// The host's own bookkeeping around Perl's stream and descriptor calls: the
// open-stream table, the standard descriptor sets that follow duplications,
// the routing of descriptor writes, and the end-of-request cleanup. Perl's
// default tables are small stand-ins whose streams carry their descriptor.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <io.h>
#include <string>
#include <vector>

#include "ExtHost.h"
#include "ExtHostTables.h"
#include "RecordingHost.h"
#include "RecordingConnection.h"

namespace {

// A stand-in stream is just its descriptor, disguised as a pointer.
FILE* StreamOn(int fd)
{
    return reinterpret_cast<FILE*>(static_cast<uintptr_t>(0x1000 + fd * 16));
}
int FdOf(FILE* stream)
{
    return static_cast<int>((reinterpret_cast<uintptr_t>(stream) - 0x1000) / 16);
}

struct PerlCalls {
    std::vector<std::string> calls;
    int nextFd = 20;
} perl;

FILE* Open(IPerlStdIO*, const char*, const char*)
{
    perl.calls.push_back("fopen");
    return StreamOn(perl.nextFd++);
}
int Fileno(IPerlStdIO*, FILE* stream)
{
    return FdOf(stream);
}
int Fclose(IPerlStdIO*, FILE* stream)
{
    perl.calls.push_back("fclose " + std::to_string(FdOf(stream)));
    return 0;
}
FILE* Fdopen(IPerlStdIO*, int fd, const char*)
{
    return StreamOn(fd);
}
int Close(IPerlLIO*, int fd)
{
    perl.calls.push_back("close " + std::to_string(fd));
    return 0;
}
int Dup(IPerlLIO*, int fd)
{
    return fd < 0 ? -1 : fd + 10;
}
int Dup2(IPerlLIO*, int, int target)
{
    return target;
}
int Write(IPerlLIO*, int fd, const void*, unsigned int count)
{
    perl.calls.push_back("write " + std::to_string(fd));
    return static_cast<int>(count);
}
int Pipe(IPerlProc*, int* fds)
{
    if (perl.nextFd < 0)
        return -1;
    fds[0] = perl.nextFd++;
    fds[1] = perl.nextFd++;
    return 0;
}

using TestHost = RecordingHost;

class Bookkeeping : public ::testing::Test {
protected:
    void SetUp() override
    {
        perl = PerlCalls();
        stdIO.pOpen = Open;
        stdIO.pFileno = Fileno;
        stdIO.pClose = Fclose;
        stdIO.pFdopen = Fdopen;
        lio.pClose = Close;
        lio.pDup = Dup;
        lio.pDup2 = Dup2;
        lio.pWrite = Write;
        proc.pPipe = Pipe;
        host.SetUpAsCreated(StreamOn(0), StreamOn(1), StreamOn(2));
        host.defaultStdIO = &stdIO;
        host.defaultLIO = &lio;
        host.defaultProc = &proc;
        host.connection = &connection;
    }

    // Writes `text` through descriptor `fd` at the low level, as Perl does.
    void WriteTo(int fd, const std::string& text)
    {
        host.ownLIO.pWrite(&host.ownLIO, fd, text.data(), static_cast<unsigned>(text.size()));
    }

    IPerlStdIO stdIO{};
    IPerlLIO lio{};
    IPerlProc proc{};
    RecordingConnection connection;
    TestHost host;
};

TEST_F(Bookkeeping, DescriptorWritesByClass)
{
    WriteTo(2, "err");
    EXPECT_FALSE(host.outputProduced) << "standard error marks no output";
    WriteTo(1, "out");
    WriteTo(1, "");
    WriteTo(9, "file");
    EXPECT_EQ("out", connection.output);
    EXPECT_EQ(2, connection.writeCalls) << "a zero-byte write still reaches the client";
    EXPECT_TRUE(host.outputProduced);
    EXPECT_EQ("err", host.errors);
    EXPECT_EQ(std::vector<std::string>{"write 9"}, perl.calls);
}

TEST_F(Bookkeeping, DuplicatesFollowTheStandardStreams)
{
    // A copy of standard output is a descriptor of the host's own standing
    // for it: Perl's descriptor 1 (the process's) is never duplicated.
    int copy = host.ownLIO.pDup(&host.ownLIO, 1);
    ASSERT_GT(copy, 2);
    EXPECT_TRUE(host.standardStreams.StandsForStdout(copy));
    EXPECT_TRUE(host.outputProduced) << "duplicating standard output counts as output";
    EXPECT_EQ(0, host.ownLIO.pDup2(&host.ownLIO, 1, 2));
    EXPECT_TRUE(host.standardStreams.StandsForStdout(2) && !host.standardStreams.StandsForStderr(2))
        << "2 stands for standard output now";
    EXPECT_EQ(-1, host.ownLIO.pDup(&host.ownLIO, -5));
    EXPECT_FALSE(host.standardStreams.StandsForStdout(5) || host.standardStreams.StandsForStdout(-1));

    WriteTo(2, "both");
    WriteTo(copy, "dup");
    EXPECT_EQ("bothdup", connection.output);
    EXPECT_EQ("", host.errors);

    // A stream opened on a duplicate joins too.
    host.ownStdIO.pFdopen(&host.ownStdIO, 0, "r");
    FILE* onDuplicate = host.ownStdIO.pFdopen(&host.ownStdIO, copy, "w");
    EXPECT_EQ(StreamOn(copy), host.openStreams.At(1)) << "fdopen records its stream";
    EXPECT_EQ(StreamOn(copy), onDuplicate);

    // Closing descriptor 1 closes the script's standard output only: its
    // writes then fail and never reach Perl's descriptor 1.
    EXPECT_EQ(0, host.ownLIO.pClose(&host.ownLIO, 1));
    EXPECT_FALSE(host.standardStreams.StandsForStdout(1));
    errno = 0;
    WriteTo(1, "gone");
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(-1, host.ownLIO.pClose(&host.ownLIO, 1)) << "closed once";
    EXPECT_EQ("bothdup", connection.output);
    for (const std::string& call : perl.calls) {
        EXPECT_NE("write 1", call);
        EXPECT_NE("close 1", call);
    }

    // A descriptor that is opened next takes the closed number, as under
    // perl.exe, and stands in for it.
    EXPECT_EQ(0, host.ownLIO.pDup2(&host.ownLIO, 9, 1)) << "redirected to descriptor 9 (a file)";
    WriteTo(1, "to the file");
    EXPECT_EQ("write 19", perl.calls.back()) << "descriptor 1 writes Perl's copy of 9";
    EXPECT_EQ("bothdup", connection.output);
    _close(copy);
}

TEST_F(Bookkeeping, StreamOpenAndClose)
{
    errno = 0;
    EXPECT_EQ(nullptr, host.ownStdIO.pOpen(&host.ownStdIO, "", "r"));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_TRUE(perl.calls.empty()) << "an empty name is refused without asking Perl";

    FILE* file = host.ownStdIO.pOpen(&host.ownStdIO, "a.txt", "r");
    EXPECT_EQ(file, host.openStreams.At(0));
    host.standardStreams.JoinStdout(FdOf(file));
    EXPECT_EQ(0, host.ownStdIO.pClose(&host.ownStdIO, file));
    EXPECT_EQ(nullptr, host.openStreams.At(0));
    EXPECT_FALSE(host.standardStreams.StandsForStdout(FdOf(file)));

    // A stream on descriptors 0 to 2 is never closed and stays recorded.
    host.openStreams.Record(StreamOn(1));
    EXPECT_EQ(0, host.ownStdIO.pClose(&host.ownStdIO, StreamOn(1)));
    EXPECT_EQ(StreamOn(1), host.openStreams.At(0));
    EXPECT_EQ((std::vector<std::string>{"fopen", "fclose 20"}), perl.calls);
}

TEST_F(Bookkeeping, PipesAreRememberedAndCleanupClosesLeftovers)
{
    int fds[2];
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(0, host.ownProc.pPipe(&host.ownProc, fds));
    // One closed by the script: it leaves the set.
    host.ownLIO.pClose(&host.ownLIO, 21);
    FILE* left = host.ownStdIO.pOpen(&host.ownStdIO, "left.txt", "w");
    host.openStreams.Record(StreamOn(2));
    perl.nextFd = -1;
    EXPECT_EQ(-1, host.ownProc.pPipe(&host.ownProc, fds)) << "a failed pipe records nothing";
    EXPECT_EQ(5, host.scriptPipes.PipeFds().Count());

    perl.calls.clear();
    host.Cleanup();
    std::vector<std::string> expected = {
        "fclose " + std::to_string(FdOf(left)), "close 20", "close 22", "close 23", "close 24", "close 25"};
    EXPECT_EQ(26, FdOf(left));
    EXPECT_EQ(expected, perl.calls) << "streams first, in slot order (not those on 0-2), then each pipe once";
    EXPECT_EQ(0, host.scriptPipes.PipeFds().Count());
}

} // namespace
