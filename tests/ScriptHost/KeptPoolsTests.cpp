// Memory pools kept from one interpreter for the next, in the process's
// store: warm clones are made on one thread and destroyed on another, and a
// clone made later takes the pools of one destroyed before it, whatever
// threads those were. What one script left in that memory is never seen by
// the next, the memory limit holds on reused pools as on new ones, and the
// store never holds more than its limit.
//
// Warm interpreters are on with no clones kept ready and the helpers
// stopped, so that each request makes its clone on its own thread and
// destroys it there before RunScript returns: the order in which pools go
// into the store and come out of it is the order of the requests, each on a
// thread of its own.
//
// The standard library and GoogleTest come before Perl's headers, whose
// macros would otherwise rewrite names in them.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "ExtensionSettings.h"
#include "PerlEntryPoints.h"
#include "PerlForTests.h"
#include "RecordingConnection.h"
#include "RunScript.h"
#include "TestFiles.h"
#include "WarmInterpreters.h"

namespace {

const size_t Megabyte = 1024 * 1024;

// A script's output with its line ends as it wrote them (text mode adds CR).
std::string Lines(std::string output)
{
    std::string text;
    for (char c : output)
        if (c != '\r')
            text += c;
    return text;
}

// A path as a Perl single-quoted text can hold it.
std::string PerlPath(const std::string& path)
{
    std::string text = path;
    for (char& c : text)
        if (c == '\\')
            c = '/';
    return text;
}

class KeptPools : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(LoadPerlForTests(why)) << why;
        ExtensionSettings.PreloadModules = "strict";
        ExtensionSettings.WarmPoolSize = 0;
        WarmInterpreters::Start();
        ASSERT_TRUE(WarmInterpreters::Active());
        WarmInterpreters::StopHelpers();
        ClearErrorLog();
    }
    void TearDown() override { ExtensionSettings.ScriptMemoryLimit = ExtensionSettingsRecord().ScriptMemoryLimit; }

    // Runs `text` as a script on a thread of its own; answers its output.
    std::string Run(const std::string& text)
    {
        std::string path = site.File("script-" + std::to_string(++scripts) + ".pl");
        WriteWholeFile(path, text);
        std::string output;
        std::thread request([&] {
            RecordingConnection connection;
            RunScript(&connection, path.c_str());
            output = Lines(connection.output);
        });
        request.join();
        return output;
    }

    TestDirectory site;
    int scripts = 0;
};

// Fills about 2 MB of strings with the mark twice over, or looks for that
// in 400 buffers that nothing wrote (a read of an empty file grows each, then
// reads nothing; B's LEN and unpack "P" read the whole buffer), or both. The
// script's own text holds the mark once only, so the look never finds the
// freed lines of its own source; the doubled mark it looks for is held to its
// end.
std::string Leftovers(const std::string& way, const std::string& mark, const std::string& empty)
{
    return "use strict;\n"
           "use B ();\n"
           "my $half = '" +
           mark +
           "';\n"
           "my $mark = $half x 2;\n"
           "sub fill {\n"
           "    my @strings;\n"
           "    push @strings, \"$mark \" x (4000 / (length($mark) + 1)) for 1 .. 500;\n"
           "    return scalar @strings;\n"
           "}\n"
           "sub look {\n"
           "    my $empty = '" +
           PerlPath(empty) +
           "';\n"
           "    open my $out, '>', $empty or die \"cannot write $empty: $!\\n\";\n"
           "    close $out;\n"
           "    my ($found, $seen, @buffers) = (0);\n"
           "    for my $n (1 .. 400) {\n"
           "        open my $in, '<', $empty or die \"cannot read $empty: $!\\n\";\n"
           "        my $buffer = '';\n"
           "        sysread $in, $buffer, 1000 + 10 * $n;\n"
           "        close $in;\n"
           "        my $size = B::svref_2object(\\$buffer)->LEN - 1;\n"
           "        my $bytes = unpack \"P$size\", pack \"p\", $buffer;\n"
           "        my $at = index($bytes, $mark);\n"
           "        $seen = substr($bytes, $at < 40 ? 0 : $at - 40, 120) if $at >= 0 && !defined $seen;\n"
           "        $found++ if $at >= 0;\n"
           "        push @buffers, \\$buffer;\n"
           "    }\n"
           "    print STDERR \"first found in: \", unpack('H*', $seen), \"\\n\" if defined $seen;\n"
           "    return $found;\n"
           "}\n"
           "my $way = '" +
           way +
           "';\n"
           "print \"filled \", fill(), \"\\n\" if $way eq 'fill';\n"
           "if ($way eq 'both') { fill(); print 'found ', look(), \"\\n\" }\n"
           "print 'found ', look(), \"\\n\" if $way eq 'look';\n";
}

// Holds `megabytes` strings of 1 MB each; with a folder, it puts a file of
// its own there and holds the memory until a file named "release" is there.
std::string Take(int megabytes, const std::string& folder = std::string(), int holder = 0)
{
    std::string text = "my @held;\n"
                       "push @held, 'x' x (1024 * 1024) for 1 .. " +
                       std::to_string(megabytes) + ";\n";
    if (!folder.empty())
        text += "open my $mine, '>', '" + PerlPath(folder) + "/holder-" + std::to_string(holder) +
                "' or die \"$!\\n\";\n"
                "close $mine;\n"
                "for (1 .. 60000) { last if -e '" +
                PerlPath(folder) + "/release'; select undef, undef, undef, 0.01 }\n";
    return text + "print 'took ', scalar(@held), \" MB\\n\";\n";
}

TEST_F(KeptPools, ACloneFindsNothingOfTheCloneBefore)
{
    std::string empty = site.File("empty");
    // The look sees a script's own freed data: finding nothing after another
    // request's fill is no blindness of the look.
    std::string both = Run(Leftovers("both", "BOTHMARK-" + std::to_string(GetTickCount()), empty));
    ASSERT_NE(std::string::npos, both.find("found ")) << both << ReadErrorLog();
    EXPECT_EQ(std::string::npos, both.find("found 0")) << "a look after a fill in the same script: " << both;

    // A big script first, so that the kept pool is as large as it gets and
    // the fill's memory is kept whole for the look.
    ASSERT_EQ("took 20 MB\n", Run(Take(20))) << ReadErrorLog();
    for (int round = 0; round < 2; ++round) {
        std::string mark = "KEPTMARK-" + std::to_string(round) + "-" + std::to_string(GetTickCount());
        ASSERT_EQ("filled 500\n", Run(Leftovers("fill", mark, empty))) << ReadErrorLog();
        EXPECT_EQ("found 0\n", Run(Leftovers("look", mark, empty)))
            << "round " << round << ": the next clone found the last one's data\n"
            << ReadErrorLog();
    }
}

TEST_F(KeptPools, TheLimitHoldsOnClonesThatReuseKeptPools)
{
    ExtensionSettings.ScriptMemoryLimit = 64;
    struct Case {
        int megabytes;
        bool fits;
    };
    const Case cases[] = {{40, true}, {100, false}, {100, false}, {40, true}, {20, true}};
    for (const Case& c : cases) {
        std::string output = Run(Take(c.megabytes));
        if (c.fits)
            EXPECT_EQ("took " + std::to_string(c.megabytes) + " MB\n", output) << c.megabytes << " MB of 64";
        else
            EXPECT_EQ("", output) << c.megabytes << " MB of 64";
    }
    std::string log = ReadErrorLog();
    size_t refusals = 0;
    for (size_t at = log.find("Out of memory!"); at != std::string::npos; at = log.find("Out of memory!", at + 1))
        ++refusals;
    EXPECT_EQ(2u, refusals) << log;
}

TEST_F(KeptPools, TheStoreHoldsNoMoreThanItsLimit)
{
    ASSERT_NE(nullptr, PerlProcessEntryPoints.perl_limit_kept_pools);
    ASSERT_NE(nullptr, PerlProcessEntryPoints.perl_kept_pools_size);
    const int Holders = 6;
    const size_t Limit = 8 * Megabyte;
    // Six clones at once, each taking 20 MB, then destroyed: each of their
    // own pools would keep 4 MB.
    auto holdTogether = [&](const std::string& what) {
        TestDirectory meeting;
        std::vector<std::string> outputs(Holders);
        std::vector<std::thread> holders;
        for (int i = 0; i < Holders; ++i) {
            std::string path = site.File("holder-" + std::to_string(++scripts) + ".pl");
            WriteWholeFile(path, Take(20, meeting.Path(), i));
            holders.emplace_back([&outputs, i, path] {
                RecordingConnection connection;
                RunScript(&connection, path.c_str());
                outputs[i] = Lines(connection.output);
            });
        }
        // Each holder says it holds its memory by its file.
        DWORD deadline = GetTickCount() + 120000;
        for (int i = 0; i < Holders; ++i)
            while (!FileExists(meeting.File("holder-" + std::to_string(i))) && GetTickCount() < deadline)
                Sleep(10);
        WriteWholeFile(meeting.File("release"), "");
        for (std::thread& holder : holders)
            holder.join();
        for (int i = 0; i < Holders; ++i)
            ASSERT_EQ("took 20 MB\n", outputs[i]) << what << ", holder " << i << ReadErrorLog();
    };

    PerlProcessEntryPoints.perl_limit_kept_pools(0);
    holdTogether("without a limit");
    EXPECT_GT(PerlProcessEntryPoints.perl_kept_pools_size(), Limit) << "without a limit: the case is not shown";

    PerlProcessEntryPoints.perl_limit_kept_pools(Limit);
    EXPECT_LE(PerlProcessEntryPoints.perl_kept_pools_size(), Limit) << "kept after the limit was lowered";
    holdTogether("with a limit");
    size_t kept = PerlProcessEntryPoints.perl_kept_pools_size();
    EXPECT_LE(kept, Limit) << "kept with a limit of 8 MB";
    EXPECT_GT(kept, Limit / 2) << "kept with a limit of 8 MB";
    PerlProcessEntryPoints.perl_limit_kept_pools(ExtHost::KeptMemoryLimit);
}

} // namespace
