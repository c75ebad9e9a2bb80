// The host operations behind a script's standard streams and process calls,
// one entry at a time, where a script run cannot show them: reads of the
// standard input stream, formatted output longer than the format buffer,
// the child's handles and window, refused pipe modes, the wait of `system`
// for a child whose process cannot be opened, and an exit when Perl has no
// jump environment of its own. Perl's default tables are stand-ins,
// except for the exit, which needs a real interpreter.
#include <gtest/gtest.h>

#include <csetjmp>
#include <io.h>
#include <process.h>
#include <cstdint>
#include <string>
#include <vector>

#include "ExtHost.h"
#include "ExtHostTables.h"
#include "RecordingHost.h"
#include "PerlForTests.h"
#include "RecordingConnection.h"
#include "RequestHost.h"
#include "TestFiles.h"

namespace {

FILE* StreamOn(int fd)
{
    return reinterpret_cast<FILE*>(static_cast<uintptr_t>(0x2000 + fd * 16));
}
int FdOf(FILE* stream)
{
    return static_cast<int>((reinterpret_cast<uintptr_t>(stream) - 0x2000) / 16);
}

int Fileno(IPerlStdIO*, FILE* stream)
{
    return FdOf(stream);
}
int PerlGetc(IPerlStdIO*, FILE*)
{
    return 'P';
}
void ChildIOOfPerl(IPerlEnv*, child_IO_table* table)
{
    table->childStdIn = reinterpret_cast<HANDLE>(0x10);
    table->childStdOut = reinterpret_cast<HANDLE>(0x11);
    table->childStdErr = reinterpret_cast<HANDLE>(0x12);
    table->dwFlags = 0x100;
    table->wShowWindow = SW_SHOWNORMAL;
}

// A connection with a request body, keeping what it is sent.
class BodyConnection : public RecordingConnection {
public:
    explicit BodyConnection(std::string body)
        : body(std::move(body))
    {
    }
    int Read(char* buffer, int count, DWORD*) override
    {
        int n = static_cast<int>(std::min<size_t>(count, body.size() - position));
        body.copy(buffer, n, position);
        position += n;
        return n;
    }
    int Ungetc(int ch) override
    {
        if (held || ch == -1)
            return -1;
        held = true;
        body.insert(position, 1, static_cast<char>(ch));
        return ch;
    }
    std::string body;
    size_t position = 0;
    bool held = false;
};

using TestHost = RecordingHost;

class StandardStreams : public ::testing::Test {
protected:
    void SetUp() override
    {
        stdIO.pFileno = Fileno;
        stdIO.pGetc = PerlGetc;
        env.pGetChildIO = ChildIOOfPerl;
        host.SetUpAsCreated(StreamOn(0), StreamOn(1), StreamOn(2));
        host.defaultStdIO = &stdIO;
        host.defaultEnv = &env;
    }
    int Getc(FILE* stream) { return host.ownStdIO.pGetc(&host.ownStdIO, stream); }

    IPerlStdIO stdIO{};
    IPerlEnv env{};
    TestHost host;
};

TEST_F(StandardStreams, GetcAndUngetcReadTheBody)
{
    BodyConnection connection(std::string("a\xff", 2));
    host.connection = &connection;
    EXPECT_EQ('a', Getc(StreamOn(0)));
    EXPECT_EQ('a', host.ownStdIO.pUngetc(&host.ownStdIO, 'a', StreamOn(0)));
    EXPECT_EQ(-1, host.ownStdIO.pUngetc(&host.ownStdIO, 'b', StreamOn(0))) << "one character is held";
    EXPECT_EQ('a', Getc(StreamOn(0))) << "the given-back character comes first";
    EXPECT_EQ(255, Getc(StreamOn(0))) << "a 0xFF byte is 255, not the end";
    EXPECT_EQ(EOF, Getc(StreamOn(0)));
    EXPECT_EQ(EOF, Getc(StreamOn(0)));
    EXPECT_EQ('P', Getc(StreamOn(5))) << "another stream is Perl's";
}

TEST_F(StandardStreams, GetsStopsAtNewlineSizeOrEnd)
{
    struct Case {
        const char* body;
        int size;
        std::vector<std::string> lines; // what successive calls answer
    };
    const Case cases[] = {
        {"ab\ncd", 10, {"ab\n", "cd"}},
        {"abcdef", 3, {"ab", "cd", "ef"}},
        {"", 10, {}},
        {"x", 1, {}}, // room for the terminator only
    };
    for (const Case& c : cases) {
        BodyConnection connection(c.body);
        host.connection = &connection;
        std::vector<std::string> got;
        char buffer[16];
        while (host.ownStdIO.pGets(&host.ownStdIO, buffer, c.size, StreamOn(0)) && got.size() < 10)
            got.push_back(buffer);
        EXPECT_EQ(c.lines, got) << "body '" << c.body << "', size " << c.size;
    }
}

TEST_F(StandardStreams, LongFormattedOutputIsNotCut)
{
    RecordingConnection connection;
    host.connection = &connection;
    std::string long_text(100000, 'x');
    int length = host.ownStdIO.pPrintf(&host.ownStdIO, StreamOn(1), "<%s|%d>", long_text.c_str(), 42);
    EXPECT_EQ("<" + long_text + "|42>", connection.output);
    EXPECT_EQ(static_cast<int>(connection.output.size()), length);

    length = host.ownStdIO.pPrintf(&host.ownStdIO, StreamOn(2), "%s!", long_text.c_str());
    EXPECT_EQ(long_text + "!", host.errors) << "standard error gets the whole text too";
    EXPECT_EQ(100001, length);
}

TEST_F(StandardStreams, ChildrenStartHiddenAndPipeChildrenGetThePipe)
{
    child_IO_table table{};
    host.ownEnv.pGetChildIO(&host.ownEnv, &table);
    EXPECT_EQ(reinterpret_cast<HANDLE>(0x11), table.childStdOut) << "outside a pipe spawn Perl's handles stand";
    EXPECT_EQ(static_cast<DWORD>(STARTF_USESHOWWINDOW), table.dwFlags);
    EXPECT_EQ(SW_HIDE, table.wShowWindow);

    host.scriptChildren.OfferToNextChild(
        {reinterpret_cast<HANDLE>(0x20), reinterpret_cast<HANDLE>(0x21), INVALID_HANDLE_VALUE});
    table = child_IO_table{};
    host.ownEnv.pGetChildIO(&host.ownEnv, &table);
    EXPECT_EQ(reinterpret_cast<HANDLE>(0x20), table.childStdIn);
    EXPECT_EQ(reinterpret_cast<HANDLE>(0x21), table.childStdOut);
    EXPECT_EQ(reinterpret_cast<HANDLE>(0x21), table.childStdErr) << "errors go where output goes";
    EXPECT_EQ(SW_HIDE, table.wShowWindow);
}

TEST_F(StandardStreams, PipeModesOtherThanReadOrWriteAreRefused)
{
    for (const char* mode : {"R", "a", "", "W"}) {
        EXPECT_EQ(nullptr, host.ownProc.pPopen(&host.ownProc, "cmd /c echo x", mode)) << "mode '" << mode << "'";
    }
    EXPECT_EQ(nullptr, host.ownProc.pPopen(&host.ownProc, "cmd /c echo x", nullptr));
    EXPECT_EQ(-1, host.ownProc.pPclose(&host.ownProc, nullptr));
}

// A spawn that writes the child's output into the handles the host gave it
// and answers a process id no process has, so the host cannot open the
// child and must poll Perl's waitpid; the child "ends" at the third poll.
struct UnopenableChild {
    static constexpr int Pid = 0x7FFFFFF0;
    static UnopenableChild* current;
    int polls = 0;
    std::vector<std::string> sleeps;

    static int Spawn(IPerlProc*, int mode, const char*, const char* const*)
    {
        EXPECT_EQ(P_NOWAIT, mode) << "the host waits for the child itself";
        DWORD written = 0;
        ScriptChildren::StandardHandles offered{};
        EXPECT_TRUE(current->host->scriptChildren.PipeSpawnHandles(offered));
        WriteFile(offered.out, "out\n", 4, &written, nullptr);
        WriteFile(offered.err, "err\n", 4, &written, nullptr);
        return Pid;
    }
    static int Waitpid(IPerlProc*, int pid, int* status, int options)
    {
        EXPECT_EQ(Pid, pid);
        if (options == WNOHANG && ++current->polls < 3)
            return 0;
        *status = 3 << 8;
        return pid;
    }
    static int Sleep(IPerlProc*, unsigned int seconds)
    {
        current->sleeps.push_back(std::to_string(seconds) + " s");
        return 0;
    }
    static int Close(IPerlLIO*, int fd) { return _close(fd); }

    ExtHost* host = nullptr;
};
UnopenableChild* UnopenableChild::current = nullptr;

// The wait polls in milliseconds with the platform's sleep: the script's
// own `sleep` (seconds, through Perl) is not what `system` waits with.
TEST(SystemWait, AChildThatCannotBeOpenedIsPolledWithoutTheScriptsSleep)
{
    IPerlProc proc{};
    IPerlLIO lio{};
    proc.pSpawnvp = UnopenableChild::Spawn;
    proc.pWaitpid = UnopenableChild::Waitpid;
    proc.pSleep = UnopenableChild::Sleep;
    lio.pClose = UnopenableChild::Close;
    RecordingConnection connection;
    TestHost host;
    host.SetUpAsCreated(StreamOn(0), StreamOn(1), StreamOn(2));
    host.defaultProc = &proc;
    host.defaultLIO = &lio;
    host.connection = &connection;
    UnopenableChild child;
    child.host = &host;
    UnopenableChild::current = &child;
    ASSERT_EQ(nullptr, OpenProcess(SYNCHRONIZE, FALSE, UnopenableChild::Pid)) << "a process has the id";

    const char* const arguments[] = {"child", nullptr};
    int status = host.ownProc.pSpawnvp(&host.ownProc, P_WAIT, "child", arguments);
    EXPECT_EQ(3, status) << "the exit code Perl's waitpid gave";
    EXPECT_EQ("out\n", connection.output) << "the child's output is relayed";
    EXPECT_EQ("err\n", host.errors);
    EXPECT_EQ(3, child.polls) << "polled until the child ended";
    EXPECT_EQ(std::vector<std::string>{}, child.sleeps) << "the wait went through the script's sleep";
    UnopenableChild::current = nullptr;
}

// Perl's start environment has no buffer of its own: an exit asked for when
// no other environment encloses the call goes to the host's target instead.
TEST(ScriptExit, WithoutAnEnclosingEnvironmentGoesToTheHost)
{
    std::string why;
    ASSERT_TRUE(LoadPerlForTests(why)) << why;
    RecordingConnection connection;
    TestDirectory site;
    std::string path = site.File("unused.pl");
    RequestHost host(&connection, path.c_str());
    ASSERT_TRUE(host.PerlCreate());

    jmp_buf target;
    host.exitTarget = &target;
    volatile bool landed = false;
    if (setjmp(target) == 0)
        host.ownProc.pExit(&host.ownProc, 3);
    else
        landed = true;
    host.exitTarget = nullptr;
    EXPECT_TRUE(landed);
    host.PerlDestroy();
}

} // namespace
