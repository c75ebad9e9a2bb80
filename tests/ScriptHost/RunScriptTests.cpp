// Whole script runs through RunScript in the real Perl56.dll: results,
// error text and the error log, the no-output report, and what a script
// sees of its surroundings (directory, arguments, environment).
//
// The standard library and GoogleTest come before Perl's headers, whose
// macros would otherwise rewrite names in them.
#include <gtest/gtest.h>

#include <io.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ErrorText.h"
#include "ExtensionSettings.h"
#include "ModulePath.h"
#include "PerlEntryPoints.h"
#include "PerlForTests.h"
#include "RecordingConnection.h"
#include "RequestHost.h"
#include "RunScript.h"
#include "TestFiles.h"

namespace {

class ScriptRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(LoadPerlForTests(why)) << why;
        ClearErrorLog();
        ExtensionSettings.EnableDebugOutput = false;
    }
    void TearDown() override
    {
        ExtensionSettings.EnableDebugOutput = false;
        ExtensionSettings.ScriptTimeLimit = ExtensionSettingsRecord().ScriptTimeLimit;
    }

    std::string Script(const std::string& name, const std::string& text)
    {
        std::string path = site.File(name);
        WriteWholeFile(path, text);
        return path;
    }

    TestDirectory site;
};

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(ScriptRun, ResultOutputAndErrorTextByScript)
{
    struct Case {
        const char* what;
        const char* script;
        int result;
        const char* output;  // what the client received
        const char* logPart; // in the error log; null when it stays empty
    };
    const Case cases[] = {
        {"a good script", "print \"hi\\n\";", 0, "hi\r\n", nullptr},
        {"an exit status is the result", "print 'x'; exit 3;", 3, "x", nullptr},
        {"syswrite and printf reach the client", "syswrite STDOUT, 'a'; printf '%03d', 7;", 0, "a007", nullptr},
        {"standard error goes to the error text", "print 'out'; print STDERR \"warned\\n\";", 0, "out", "warned"},
        {"a compile error is -1 with Perl's diagnostic", "print 'never';\nmy $x = ;\n", -1, nullptr, "syntax error"},
        {"die at run time is Perl's status", "print 'before'; die \"boom\\n\";", 255, "before", "boom"},
    };
    for (const Case& c : cases) {
        ClearErrorLog();
        std::string path = Script("case.pl", c.script);
        RecordingConnection connection;
        int result = RunScript(&connection, path.c_str());
        std::string log = ReadErrorLog();
        EXPECT_EQ(c.result, result) << c.what;
        if (c.output) {
            EXPECT_EQ(c.output, connection.output) << c.what;
        }
        if (c.logPart) {
            EXPECT_TRUE(Contains(log, c.logPart)) << c.what << ": log is\n" << log;
            EXPECT_TRUE(Contains(log, path)) << c.what << ": the entry names the script";
        } else {
            EXPECT_EQ("", log) << c.what;
        }
    }
}

// A script past its time limit is stopped, also where an eval would catch a
// die; what it sent stands; a script within its limit, sleeping included,
// runs whole; and the runs after a stop are whole.
TEST_F(ScriptRun, TimeLimitStopsOnlyTheScriptPastIt)
{
    struct Case {
        const char* what;
        unsigned limit;
        const char* script;
        bool stopped;
        const char* output;
    };
    const Case cases[] = {
        {"an endless loop", 1, "1 while 1; print 'never';", true, ""},
        {"an endless loop in an eval", 1, "eval { 1 while 1 }; print 'never';", true, ""},
        {"output sent before the stop stands", 1, "$| = 1; print 'sent'; 1 while 1;", true, "sent"},
        {"a sleep within the limit", 30, "sleep 1; print 'slept';", false, "slept"},
        {"no limit", 0, "my $n = 0; $n++ while $n < 100000; print $n;", false, "100000"},
        {"a run after the stops", 30, "print 'whole';", false, "whole"},
    };
    for (const Case& c : cases) {
        ClearErrorLog();
        ExtensionSettings.ScriptTimeLimit = c.limit;
        std::string path = Script("limited.pl", c.script);
        RecordingConnection connection;
        int result = RunScript(&connection, path.c_str());
        std::string log = ReadErrorLog();
        EXPECT_EQ(c.output, connection.output) << c.what;
        EXPECT_EQ(c.stopped, Contains(log, "ran out of time")) << c.what << ": log is\n" << log;
        if (c.stopped && !*c.output)
            EXPECT_EQ(-1, result) << c.what;
        else if (!c.stopped)
            EXPECT_EQ(0, result) << c.what;
    }
}

TEST_F(ScriptRun, NoOutputReportByDebugSettingAndErrorText)
{
    struct Case {
        const char* what;
        bool debugOutput;
        const char* script;
        bool pageSent;        // the small page went to the client
        bool messageInLog;    // the no-output message is in the log
        const char* otherLog; // more that the log holds
    };
    const Case cases[] = {
        {"silent script, debug off", false, "my $x = 1;", true, true, nullptr},
        {"silent script, debug on", true, "my $x = 1;", false, true, nullptr},
        {"only standard error, debug off", false, "print STDERR 'only-err';", true, false, "only-err"},
    };
    for (const Case& c : cases) {
        ClearErrorLog();
        ExtensionSettings.EnableDebugOutput = c.debugOutput;
        std::string path = Script("silent.pl", c.script);
        std::string message = "'" + path + "' script produced no output\r\n";
        RecordingConnection connection;
        connection.scriptName = "/cgi/<silent>.pl";
        EXPECT_EQ(0, RunScript(&connection, path.c_str())) << c.what;
        // The page names the script by its URL (escaped), never by its file.
        std::string page = c.pageSent ? "Status: 500 Internal Server Error\r\nContent-Type: text/html\r\n\r\n"
                                        "'/cgi/&lt;silent&gt;.pl' script produced no output\r\n"
                                      : "";
        EXPECT_EQ(page, connection.output) << c.what;
        // The log turns line ends into CR LF; compare without them.
        std::string log = ReadErrorLog();
        EXPECT_EQ(c.messageInLog, Contains(log, "script produced no output")) << c.what << "\n" << log;
        if (c.otherLog) {
            EXPECT_TRUE(Contains(log, c.otherLog)) << c.what;
        }
        // The error text is offered to the browser as debug text (the
        // connection shows it only when debug output is on).
        ASSERT_EQ(1u, connection.debugTexts.size()) << c.what;
        EXPECT_EQ(c.messageInLog, Contains(connection.debugTexts[0], message)) << c.what;
    }
}

TEST_F(ScriptRun, MissingScriptOrConnection)
{
    {
        RecordingConnection connection;
        EXPECT_EQ(1, RunScript(&connection, nullptr)) << "no script path";
        EXPECT_EQ("", connection.output) << "no page: there is no script to name";
        EXPECT_TRUE(Contains(ReadErrorLog(), "No script was supplied to Tobrin.dll")) << ReadErrorLog();
    }
    {
        ClearErrorLog();
        RecordingConnection connection;
        EXPECT_EQ(1, RunScript(&connection, "")) << "an empty script path";
        EXPECT_EQ(
            "Status: 500 Internal Server Error\r\nContent-Type: text/html\r\n\r\n'' script produced no output\r\n",
            connection.output);
        EXPECT_TRUE(Contains(ReadErrorLog(), "'' script produced no output")) << ReadErrorLog();
    }
    {
        ClearErrorLog();
        // Without a client the script still runs (the host keeps no script
        // path, so it stays in the current directory); its output would pass
        // to Perl's own stream, so this one writes a file instead.
        std::string marker = site.File("ran.txt");
        std::string perlMarker = marker;
        for (char& c : perlMarker)
            if (c == '\\')
                c = '/';
        std::string path =
            Script("quiet.pl", "open my $f, '>', '" + perlMarker + "' or die; print $f 'ran'; close $f;");
        EXPECT_EQ(0, RunScript(nullptr, path.c_str()));
        EXPECT_EQ("ran", ReadWholeFile(marker));
        EXPECT_EQ("", ReadErrorLog());
    }
}

// Where the script runs: its own directory is the current one, whichever
// separators its path was written with.
TEST_F(ScriptRun, ScriptDirectoryIsCurrentByPathForm)
{
    std::string deep = site.File("one\\two\\three\\where.pl");
    WriteWholeFile(deep, "print Win32::GetCwd();");
    std::string slashed = deep;
    for (char& c : slashed)
        if (c == '\\')
            c = '/';
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"three directories deep", deep},
        {"written with forward slashes", slashed},
    };
    for (const auto& c : cases) {
        RecordingConnection connection;
        EXPECT_EQ(0, RunScript(&connection, c.path.c_str())) << c.what << "\n" << ReadErrorLog();
        EXPECT_EQ(site.Path() + "\\one\\two\\three", connection.output) << c.what;
    }
}

// A script directly in a drive's root runs in that root.
TEST_F(ScriptRun, ScriptInADriveRootRunsThere)
{
    char windows[MAX_PATH];
    ASSERT_GT(GetWindowsDirectoryA(windows, sizeof windows), 2u);
    std::string root = std::string(windows, 3); // "C:\"
    std::string path = root + "tobrin-root-" + std::to_string(GetCurrentProcessId()) + ".pl";
    WriteWholeFile(path, "print Win32::GetCwd();");
    RecordingConnection connection;
    int result = RunScript(&connection, path.c_str());
    DeleteFileA(path.c_str());
    EXPECT_EQ(0, result);
    EXPECT_EQ(root, connection.output);
}

TEST_F(ScriptRun, ArgumentsProgramNameAndEnvironment)
{
    std::string path = Script("env.pl", "print join '|', scalar(@ARGV), $0, $ENV{PerlHost}, $ENV{PerlXS},"
                                        " defined $ENV{PATH} ? 'path' : 'nopath';");
    RecordingConnection connection;
    EXPECT_EQ(0, RunScript(&connection, path.c_str())) << ReadErrorLog();
    EXPECT_EQ("0|" + path + "|Tobrin|Tobrin|path", connection.output);

    // The two entries are the interpreter's own, not the process's.
    EXPECT_EQ(0u, GetEnvironmentVariableA("PerlHost", nullptr, 0));
}

// Perl writes an assignment to $0 into the memory of the program name; the
// module path that every request shares stays as it was.
TEST_F(ScriptRun, AssigningProgramNameLeavesModulePath)
{
    std::string before = ModulePath;
    std::string path = Script("rename.pl", "$0 = 'x' x 600; print length $0;");
    RecordingConnection connection;
    EXPECT_EQ(0, RunScript(&connection, path.c_str())) << ReadErrorLog();
    EXPECT_EQ(before, std::string(ModulePath));
}

// Raw pipe descriptors the script leaves open are closed with the request.
TEST_F(ScriptRun, PipesLeftOpenAreClosed)
{
    std::string path =
        Script("pipes.pl", "use POSIX (); my @fds;"
                           " for (1..3) { my ($r, $w) = POSIX::pipe() or die \"pipe: $!\"; push @fds, $r, $w }"
                           " print qq(@fds);");
    RecordingConnection connection;
    EXPECT_EQ(0, RunScript(&connection, path.c_str())) << ReadErrorLog();
    std::vector<int> fds;
    size_t start = 0;
    while (start < connection.output.size()) {
        size_t end = connection.output.find(' ', start);
        if (end == std::string::npos)
            end = connection.output.size();
        fds.push_back(std::stoi(connection.output.substr(start, end - start)));
        start = end + 1;
    }
    ASSERT_EQ(6u, fds.size()) << connection.output;
    for (int fd : fds)
        EXPECT_EQ(-1, _get_osfhandle(fd)) << "descriptor " << fd << " is still open";
}

// The thread's Perl context is the same before and after a run.
TEST_F(ScriptRun, ThreadContextIsRestored)
{
    std::string path = Script("ctx.pl", "print 1;");
    RecordingConnection first;
    RunScript(&first, path.c_str());
    void* before = PerlEntryPoints.Perl_get_context();
    RecordingConnection connection;
    EXPECT_EQ(0, RunScript(&connection, path.c_str()));
    EXPECT_EQ(before, PerlEntryPoints.Perl_get_context());
}

// Reserves (never commits) every piece of the process's address space that
// the system still hands out, for as long as it lives: nothing new can be
// mapped, as when scripts have filled a 32-bit process. What the C runtime's
// heap holds free already stays usable.
class AddressSpaceTaken {
public:
    AddressSpaceTaken()
    {
        regions.reserve(1 << 16);
        for (SIZE_T size = SIZE_T(1) << 30; size >= 0x10000 && regions.size() < regions.capacity();) {
            if (void* region = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS))
                regions.push_back(region);
            else
                size /= 2;
        }
    }
    ~AddressSpaceTaken()
    {
        for (void* region : regions)
            VirtualFree(region, 0, MEM_RELEASE);
    }
    AddressSpaceTaken(const AddressSpaceTaken&) = delete;
    AddressSpaceTaken& operator=(const AddressSpaceTaken&) = delete;

private:
    std::vector<void*> regions;
};

// With no memory left for a new interpreter, the run answers
// InterpreterUnavailable (the server's 503) and says so in the error log;
// nothing is written through the null pointer the allocation gave. Once
// memory is back, scripts run again. The process's store of kept pools is
// emptied first: an interpreter made from kept pools needs nothing from the
// system (and is rightly served). The starved run is on a thread of its own,
// made before the address space is taken.
TEST_F(ScriptRun, NoMemoryForAnInterpreterIsUnavailable)
{
    std::string path = Script("small.pl", "print 'served';");
    RecordingConnection warmUp;
    ASSERT_EQ(0, RunScript(&warmUp, path.c_str()));
    ClearErrorLog();
    ASSERT_NE(nullptr, PerlProcessEntryPoints.perl_limit_kept_pools);
    PerlProcessEntryPoints.perl_limit_kept_pools(1);
    {
        RecordingConnection connection;
        int result = 0;
        // Made before the address space is taken, and ended after it is
        // back: its stack and the end of a thread need some.
        std::promise<void> go;
        std::promise<void> ran;
        std::thread starved([&] {
            go.get_future().wait();
            result = RunScript(&connection, path.c_str());
            ran.set_value();
        });
        {
            AddressSpaceTaken taken;
            go.set_value();
            ran.get_future().wait();
        }
        starved.join();
        EXPECT_EQ(InterpreterUnavailable, result);
        EXPECT_EQ("", connection.output);
        std::string log = ReadErrorLog();
        EXPECT_TRUE(Contains(log, "No interpreter could be made for the script")) << log;
        EXPECT_TRUE(Contains(log, path)) << log;
    }
    PerlProcessEntryPoints.perl_limit_kept_pools(ExtHost::KeptMemoryLimit);
    RecordingConnection connection;
    EXPECT_EQ(0, RunScript(&connection, path.c_str()));
    EXPECT_EQ("served", connection.output);
}

// Joining pieces of error text.
TEST(RequestHostErrorText, AppendJoiningByCase)
{
    struct Piece {
        const char* text;
        int length; // -1: the whole text
    };
    struct Case {
        const char* what;
        std::vector<Piece> pieces;
        std::string expected;
    };
    const Case cases[] = {
        {"one letter to one letter", {{"a", -1}, {"b", -1}}, "a\nb"},
        {"no separator after a newline", {{"a\n", -1}, {"b", -1}}, "a\nb"},
        {"a length shorter than the text", {{"abcdef", 3}}, "abc"},
        {"bytes without a NUL are taken by length", {{"xyz!", 3}, {"pq?", 2}}, "xyz\npq"},
        {"the last piece keeps its own ending", {{"a", -1}, {"b\n", -1}}, "a\nb\n"},
        {"an empty first piece needs no separator", {{"", -1}, {"b", -1}}, "b"},
        {"a zero length appends nothing but the separator", {{"a", -1}, {"zzz", 0}}, "a\n"},
    };
    for (const Case& c : cases) {
        RecordingConnection connection;
        RequestHost host(&connection, "C:\\s.pl");
        for (const Piece& p : c.pieces) {
            if (p.length < 0)
                host.AppendError(p.text);
            else
                host.AppendError(p.text, p.length);
        }
        ASSERT_NE(nullptr, host.ErrorText()) << c.what;
        EXPECT_EQ(c.expected, host.ErrorText()) << c.what;
    }
}

// Past the held limit the text goes out in full pieces as it comes; what
// went out and what is held make the whole text, joined as below the limit.
TEST(RequestHostErrorText, LongTextSpillsInPiecesOfTheLimit)
{
    const size_t limit = ErrorText::HeldLimit;
    struct Case {
        const char* what;
        std::vector<size_t> pieces; // lengths of pieces of 'x'..., each ending without a newline
    };
    const Case cases[] = {
        {"one piece of exactly the limit", {limit}},
        {"one piece one byte past the limit", {limit + 1}},
        {"a piece three times the limit", {3 * limit + 7}},
        {"small pieces crossing the limit", std::vector<size_t>(3000, 999)},
        {"the separator falls at the limit", {limit - 1, 5}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> spilled;
        ErrorText text(
            [](void* to, const char* piece) { static_cast<std::vector<std::string>*>(to)->push_back(piece); },
            &spilled);
        std::string expected;
        char letter = 'a';
        for (size_t length : c.pieces) {
            std::string piece(length, letter);
            letter = letter == 'z' ? 'a' : letter + 1;
            if (!expected.empty())
                expected += '\n';
            expected += piece;
            text.Append(piece.data(), piece.size());
        }
        std::string whole;
        for (const std::string& piece : spilled) {
            EXPECT_EQ(limit, piece.size()) << c.what << ": a spilled piece is not full";
            whole += piece;
        }
        ASSERT_NE(nullptr, text.Text()) << c.what;
        EXPECT_LE(text.Length(), limit) << c.what;
        whole += text.Text();
        EXPECT_EQ(expected.size() / limit - (expected.size() % limit == 0 ? 1 : 0), spilled.size()) << c.what;
        EXPECT_TRUE(expected == whole) << c.what << ": the joined pieces differ from the text appended";
        EXPECT_EQ(!spilled.empty(), text.Spilled()) << c.what;
    }
}

TEST(RequestHostErrorText, FlushWithoutTextWritesNothingAndClearsOutputFlag)
{
    std::string why;
    ASSERT_TRUE(LoadPerlForTests(why)) << why;
    ClearErrorLog();
    RecordingConnection connection;
    RequestHost host(&connection, "C:\\s.pl");
    host.SetOutputProduced();
    host.FlushErrors(-1);
    EXPECT_FALSE(host.OutputProduced());
    EXPECT_TRUE(connection.debugTexts.empty());
    EXPECT_EQ("", ReadErrorLog());
}

} // namespace
