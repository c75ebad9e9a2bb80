// Many requests at once: 16 threads, each running scripts in interpreters
// of its own, from the very first interpreter of the process on (this test
// program makes no interpreter before the threads start). Every run must
// give its own thread's answer, load the compiled extensions once for the
// process, and leave the thread's Perl context as it found it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "LibraryRegistry.h"
#include "PerlEntryPoints.h"
#include "PerlForTests.h"
#include "RecordingConnection.h"
#include "RunScript.h"
#include "TestFiles.h"

namespace {

std::string ScriptFor(int worker)
{
    return "use strict; use POSIX qw(floor); use List::Util qw(sum);\n"
           "our $mine = " +
           std::to_string(worker) +
           ";\n"
           "my @squares = map { $_ * $_ * $mine } 1..300;\n"
           "$ENV{WORKER} = $mine;\n"
           "print join(',', $mine, sum(@squares), floor($mine / 3), $ENV{WORKER},"
           " scalar(grep { /^seen_/ } keys %main::));\n"
           "our $seen_" +
           std::to_string(worker) + " = 1;\n";
}

std::string ExpectedFor(int worker)
{
    long sum = 0;
    for (long i = 1; i <= 300; ++i)
        sum += i * i * worker;
    return std::to_string(worker) + "," + std::to_string(sum) + "," + std::to_string(worker / 3) + "," +
           std::to_string(worker) + ",1";
}

TEST(ConcurrentRuns, SixteenThreadsEachSeeOnlyTheirOwnData)
{
    std::string why;
    ASSERT_TRUE(LoadPerlForTests(why)) << why;
    TestDirectory site;
    constexpr int threads = 16, rounds = 3;
    std::vector<std::string> scripts;
    for (int t = 0; t < threads; ++t) {
        scripts.push_back(site.File("worker" + std::to_string(t) + ".pl"));
        WriteWholeFile(scripts.back(), ScriptFor(t + 1));
    }

    std::vector<std::vector<std::string>> answers(threads);
    std::vector<int> contextChanged(threads, 0);
    std::atomic<int> ready(0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // All threads start their first run together.
            ++ready;
            while (ready.load() < threads)
                std::this_thread::yield();
            for (int r = 0; r < rounds; ++r) {
                RecordingConnection connection;
                RunScript(&connection, scripts[t].c_str());
                answers[t].push_back(connection.output);
                // A thread that never ran Perl before has no context.
                if (PerlEntryPoints.Perl_get_context() != nullptr)
                    ++contextChanged[t];
            }
        });
    for (std::thread& th : pool)
        th.join();

    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(0, contextChanged[t]) << "thread " << t << " was left with a Perl context";
        for (int r = 0; r < rounds; ++r)
            EXPECT_EQ(ExpectedFor(t + 1), answers[t][r]) << "thread " << t << " round " << r;
    }
    // POSIX, List::Util and the modules they load, each once, although
    // sixteen first requests asked for them at the same time.
    int entries = ExtensionLibraries.EntryCount();
    RecordingConnection connection;
    RunScript(&connection, scripts[0].c_str());
    EXPECT_EQ(entries, ExtensionLibraries.EntryCount());
    EXPECT_LE(entries, 4) << "one entry per library";
    EXPECT_EQ("", ReadErrorLog());
}

} // namespace
