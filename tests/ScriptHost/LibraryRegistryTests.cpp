// The extension library registry: on its own with real extension DLLs, and
// through scripts that load compiled extensions request after request.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "LibraryRegistry.h"
#include "PerlForTests.h"
#include "RecordingConnection.h"
#include "RunScript.h"
#include "TestFiles.h"

namespace {

// Checks the registry at two levels. The first test drives a local LibraryRegistry with the POSIX
// extension and follows the module's presence in the process through Windows. The fixture's tests
// run whole scripts and watch the process-wide ExtensionLibraries, whose entries outlast a
// request. Those scripts leave POSIX loaded, so the first test, which ends by requiring it gone,
// has to run before them in the same process.
std::string PosixLibrary()
{
    return ProgramDirectory() + "\\lib\\auto\\POSIX\\POSIX.dll";
}

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(LibraryRegistry, FindsAgainWithoutRegardToCaseAndFreesAtUnload)
{
    std::string why;
    ASSERT_TRUE(LoadPerlForTests(why)) << why; // the extensions import Perl56.dll
    std::string name = PosixLibrary();
    std::string slashed = name;
    for (char& c : slashed)
        if (c == '\\')
            c = '/';
    {
        // The inner block ends the registry's life before the final check, so that its destructor
        // has already released the libraries.
        LibraryRegistry registry;
        HMODULE first = registry.FindOrLoad(name.c_str());
        ASSERT_NE(nullptr, first) << "error " << GetLastError();
        EXPECT_EQ(first, registry.FindOrLoad(Upper(name).c_str()));
        EXPECT_EQ(1, registry.EntryCount()) << "one entry for one name in any case";

        // Another spelling of the same file is another entry.
        EXPECT_EQ(first, registry.FindOrLoad(slashed.c_str()));
        // Windows answers the same module handle for both spellings, so only the entry count shows
        // that the registry compares names as text, apart from case.
        EXPECT_EQ(2, registry.EntryCount());

        const char* missing = "C:\\no-such-folder\\Missing.dll";
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Clears any older error code, so a nonzero one afterwards comes from this attempt.
            // The second attempt shows that a remembered failure does not answer without an error.
            SetLastError(0);
            EXPECT_EQ(nullptr, registry.FindOrLoad(missing)) << "attempt " << attempt;
            EXPECT_NE(0u, GetLastError()) << "the failed load's error stays for the caller";
        }
        EXPECT_EQ(2, registry.EntryCount()) << "a failed load leaves nothing";
        // GetModuleHandleA takes no reference, so looking does not itself keep the library loaded.
        EXPECT_NE(nullptr, GetModuleHandleA(name.c_str()));
    }
    // Both entries were freed, each once: nothing else holds the library.
    EXPECT_EQ(nullptr, GetModuleHandleA(name.c_str()));
}

class ExtensionScripts : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(LoadPerlForTests(why)) << why;
        ClearErrorLog();
    }
    // Overwrites the same script.pl on each call, and uses a new connection so the output holds
    // this run's text only.
    std::string Run(const std::string& script, int* result = nullptr)
    {
        std::string path = site.File("script.pl");
        WriteWholeFile(path, script);
        RecordingConnection connection;
        int r = RunScript(&connection, path.c_str());
        if (result)
            *result = r;
        return connection.output;
    }
    TestDirectory site;
};

TEST_F(ExtensionScripts, LoadedOncePerProcessAcrossRequests)
{
    // The package variable $n tells whether a run starts fresh: it prints 1 each time, where a
    // surviving value would give 2 on the second run.
    const std::string script = "use POSIX qw(floor); use List::Util qw(sum max); our $n++;"
                               " print join ',', floor(7.9), sum(1..10), max(3, 9, 4), $n;";
    ASSERT_EQ("7,55,9,1", Run(script)) << ReadErrorLog();
    // The registry is shared by the whole process and may hold entries from other tests, so the
    // count after the first run is the baseline, with at least POSIX and List::Util in it.
    int entries = ExtensionLibraries.EntryCount();
    EXPECT_GE(entries, 2);
    for (int round = 0; round < 20; ++round)
        ASSERT_EQ("7,55,9,1", Run(script)) << "round " << round << ": package data starts fresh\n" << ReadErrorLog();
    EXPECT_EQ(entries, ExtensionLibraries.EntryCount()) << "later requests find the libraries again";
    EXPECT_NE(nullptr, GetModuleHandleA(PosixLibrary().c_str())) << "it stays loaded between requests";
}

// A library that cannot be loaded is an ordinary Perl error, every time.
TEST_F(ExtensionScripts, UnloadableLibraryIsAPerlError)
{
    WriteWholeFile(site.File("mylib\\Broken.pm"), "package Broken; require XSLoader; XSLoader::load('Broken'); 1;");
    // The file exists but is no DLL, so the search finds it and the failure comes from loading it.
    WriteWholeFile(site.File("mylib\\auto\\Broken\\Broken.dll"), "not a library");
    int entries = ExtensionLibraries.EntryCount();
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Starts at a value other than the expected 0, so the check below passes only if Run
        // stored a result.
        int result = -2;
        std::string output = Run("use lib 'mylib'; eval { require Broken; 1 } or print \"caught: $@\";", &result);
        EXPECT_EQ(0, result) << "attempt " << attempt;
        // Position 0 means the output begins with the caught message, with nothing printed before
        // it.
        EXPECT_EQ(0u, output.find("caught: Can't load")) << "attempt " << attempt << ": " << output;
    }
    EXPECT_EQ(entries, ExtensionLibraries.EntryCount());
}

// An extension found through a relative @INC entry is loaded from the
// script's directory, not from the process's current directory.
TEST_F(ExtensionScripts, RelativeLibraryNameIsTakenFromTheScriptsDirectory)
{
    std::string lib = ProgramDirectory() + "\\lib";
    CopyFileOrFail(lib + "\\List\\Util.pm", site.File("mylib\\List\\Util.pm"));
    std::string copy = site.File("mylib\\auto\\List\\Util\\Util.dll");
    CopyFileOrFail(lib + "\\auto\\List\\Util\\Util.dll", copy);
    // Printing the %INC entry shows that the module came from mylib and not from the installed lib
    // folder.
    std::string output = Run("use lib 'mylib'; use List::Util qw(sum); print $INC{'List/Util.pm'}, ' ', sum(1, 2);");
    EXPECT_EQ("mylib/List/Util.pm 3", output) << ReadErrorLog();
    // Looks up the full path, because the installed Util.dll has the same file name and may be
    // loaded already from an earlier test.
    EXPECT_NE(nullptr, GetModuleHandleA(copy.c_str())) << "the copy beside the script was loaded";
}

} // namespace
