// Warm interpreters at the end of a program that links the script host (as
// the benchmark does): the helpers that destroy retired clones are stopped
// and waited for before the program's static objects are destroyed, so a
// program that returns from main while they are busy neither faults (a
// helper noting a clone's modules in a container already destroyed) nor
// loses a clone's destruction. The program is a child of the test: this
// same executable, running only the child's test.
//
// The standard library and GoogleTest come before Perl's headers, whose
// macros would otherwise rewrite names in them.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "ExtensionSettings.h"
#include "PerlForTests.h"
#include "RecordingConnection.h"
#include "RunScript.h"
#include "TestFiles.h"
#include "WarmInterpreters.h"

namespace {

// Set in the child's environment: the folder it works in.
const char ChildFolderVariable[] = "TOBRIN_WARM_EXIT_CHILD";
const char ChildTest[] = "WarmExit.ChildRetiresSlowClonesAndReturns";
const int Requests = 24;

std::string MarkName(int request)
{
    return "destroyed-" + std::to_string(request);
}

// A script whose clone takes a while to destroy: an object left in a
// package variable is destroyed in the clone's global destruction (after
// the response, by a helper), and says so in a file of its own.
std::string SlowToDestroy(const std::string& mark)
{
    std::string path;
    for (char c : mark)
        path += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return "use strict;\n"
           "package Slow;\n"
           "sub DESTROY {\n"
           "    select(undef, undef, undef, 0.05);\n"
           "    open my $f, '>', '" +
           path +
           "' or die \"$!\";\n"
           "    print $f \"done\\n\";\n"
           "    close $f;\n"
           "}\n"
           "package main;\n"
           "our $kept = bless {}, 'Slow';\n"
           "print \"Content-Type: text/plain\\n\\nhi\\n\";\n";
}

TEST(WarmExit, ChildRetiresSlowClonesAndReturns)
{
    char folder[MAX_PATH];
    if (!GetEnvironmentVariableA(ChildFolderVariable, folder, sizeof folder))
        GTEST_SKIP() << "the child of ReturningFromMainWaitsForTheRetiredClones";
    std::string why;
    ASSERT_TRUE(LoadPerlForTests(why)) << why;
    ExtensionSettings.PreloadModules = "strict";
    WarmInterpreters::Start();
    ASSERT_TRUE(WarmInterpreters::Active());
    for (int i = 0; i < Requests; ++i) {
        std::string base = std::string(folder) + "\\";
        std::string script = base + "slow-" + std::to_string(i) + ".pl";
        WriteWholeFile(script, SlowToDestroy(base + MarkName(i)));
        RecordingConnection connection;
        ASSERT_EQ(0, RunScript(&connection, script.c_str())) << ReadErrorLog();
    }
    // Returns while the helpers still destroy most of the clones.
}

TEST(WarmExit, ReturningFromMainWaitsForTheRetiredClones)
{
    TestDirectory work;
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, sizeof program);
    std::string command = std::string("\"") + program + "\" --gtest_filter=" + ChildTest;
    ASSERT_TRUE(SetEnvironmentVariableA(ChildFolderVariable, work.Path().c_str()));
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child);
    SetEnvironmentVariableA(ChildFolderVariable, nullptr);
    ASSERT_TRUE(started) << "error " << GetLastError();
    DWORD waited = WaitForSingleObject(child.hProcess, 120000);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    ASSERT_EQ(WAIT_OBJECT_0, waited) << "the child did not end";
    // A fault at exit ends it with the exception's code.
    EXPECT_EQ(0u, code) << std::hex << code;
    int destroyed = 0;
    for (int i = 0; i < Requests; ++i)
        destroyed += FileExists(work.File(MarkName(i)));
    EXPECT_EQ(Requests, destroyed) << "clones whose destruction ran before the program ended";
}

} // namespace
