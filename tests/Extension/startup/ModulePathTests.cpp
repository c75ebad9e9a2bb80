// The module path as start-up stores it, and the paths of the Perl library
// and the error log worked out from it. (Wine's loader reports every module
// path in its plain form, so the "\\?\" and "/" forms are given here.)
#include "ModulePath.h"
#include "PathText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

TEST(ModulePath, StoredFormAndPathsBesideIt)
{
    struct PathCase {
        const char* reported; // as the loader could report it
        const char* stored;   // ModulePath
        const char* perl;     // Perl56.dll beside it
        const char* log;      // Tobrin-Err.log beside it
    };
    const PathCase cases[] = {
        {"C:\\ext\\Tobrin.dll", "C:\\ext\\Tobrin.dll", "C:\\ext\\Perl56.dll", "C:\\ext\\Tobrin-Err.log"},
        {"\\\\?\\C:\\ext\\Tobrin.dll", "C:\\ext\\Tobrin.dll", "C:\\ext\\Perl56.dll", "C:\\ext\\Tobrin-Err.log"},
        {"C:/ext/sub/Tobrin.dll", "C:\\ext\\sub\\Tobrin.dll", "C:\\ext\\sub\\Perl56.dll",
         "C:\\ext\\sub\\Tobrin-Err.log"},
        {"\\\\?\\C:/ext/Tobrin.dll", "C:\\ext\\Tobrin.dll", "C:\\ext\\Perl56.dll", "C:\\ext\\Tobrin-Err.log"},
        {"\\\\?\\", "\\\\?\\", "\\\\?\\Perl56.dll", "\\\\?\\Tobrin-Err.log"},
        {"\\\\?\\x", "x", "Perl56.dll", "Tobrin-Err.log"},
        {"Tobrin.dll", "Tobrin.dll", "Perl56.dll", "Tobrin-Err.log"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.reported);
        char path[512];
        std::snprintf(path, sizeof path, "%s", c.reported);
        DWORD length = StripLongPathPrefix(path, static_cast<DWORD>(std::strlen(path)));
        UseBackslashes(path);
        EXPECT_STREQ(c.stored, path);
        EXPECT_EQ(std::strlen(c.stored), length);

        char beside[512];
        EXPECT_TRUE(PathInSameDirectory(path, "Perl56.dll", beside, sizeof beside));
        EXPECT_STREQ(c.perl, beside);
        EXPECT_TRUE(PathInSameDirectory(path, "Tobrin-Err.log", beside, sizeof beside));
        EXPECT_STREQ(c.log, beside);
    }
}

TEST(ModulePath, PathThatLeavesNoRoomIsRefused)
{
    // 498 characters of directory: room for "Perl56.dll" but not for
    // "Tobrin-Err.log" and the terminator in 512 bytes.
    std::string modulePath = "C:\\" + std::string(494, 'd') + "\\Tobrin.dll";
    char beside[512];
    EXPECT_TRUE(PathInSameDirectory(modulePath.c_str(), "Perl56.dll", beside, sizeof beside));
    EXPECT_FALSE(PathInSameDirectory(modulePath.c_str(), "Tobrin-Err.log", beside, sizeof beside));
    EXPECT_STREQ("", beside) << "a path that does not fit is not cut";
}

TEST(ModulePath, TakenFromTheLoader)
{
    char expected[512];
    GetModuleFileNameA(nullptr, expected, sizeof expected);
    char path[512];
    EXPECT_EQ(std::strlen(expected), GetModulePath(nullptr, path, sizeof path));
    EXPECT_STREQ(expected, path);

    char small[8];
    EXPECT_EQ(7u, GetModulePath(nullptr, small, sizeof small));
    EXPECT_EQ(std::string(expected, 7), small) << "a cut path is terminated";
}

} // namespace
