// Cutting the mapped path after the script's file name.
#include "ScriptPath.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>

namespace {

// Each case works on its own copies, because the cut is made in place: the call shortens the
// buffer it is given and reports whether it found a place to cut.
TEST(TrimScriptPath, CutsAfterTheWholeFileNameComponent)
{
    // The text in `name` labels a failure. `expected` is the whole buffer after the call and is
    // compared even when `cut` is false, so a refused path must be left as it was, or emptied in
    // the one case that expects "".
    struct TrimCase {
        const char* name;
        const char* path;
        const char* scriptName;
        const char* expected;
        bool cut;
    };
    // A match counts only as a whole component, with a separator before it and a separator or the
    // end after it. In "C:\a\test.pl.d\test.pl" the first "\test.pl" is followed by '.', so the
    // search moves on to the last component.
    const TrimCase cases[] = {
        {"path info after the script is cut off", "C:\\site\\cgi\\test.pl\\extra\\info", "\\cgi\\test.pl",
         "C:\\site\\cgi\\test.pl", true},
        {"a path ending in the script is kept", "C:\\site\\test.pl", "\\test.pl", "C:\\site\\test.pl", true},
        {"the upper-case search keeps the path's own case", "C:\\Site\\CGI\\TEST.PL\\x", "\\cgi\\test.pl",
         "C:\\Site\\CGI\\TEST.PL", true},
        {"an exact match wins over an earlier upper-case one", "C:\\TEST.PL\\test.pl\\x", "\\test.pl",
         "C:\\TEST.PL\\test.pl", true},
        {"a directory named after the script plus more is passed over", "C:\\a\\test.pl.d\\test.pl", "\\test.pl",
         "C:\\a\\test.pl.d\\test.pl", true},
        {"a name ending in the script's name is passed over", "C:\\a\\mytest.pl\\test.pl\\x", "\\test.pl",
         "C:\\a\\mytest.pl\\test.pl", true},
        {"the first whole component wins", "C:\\test.pl\\b\\test.pl", "\\test.pl", "C:\\test.pl", true},
        {"no whole component leaves the path uncut", "C:\\a\\xtest.pl", "\\test.pl", "C:\\a\\xtest.pl", false},
        {"a name occurring nowhere leaves the path uncut", "C:\\site\\other.pl", "\\cgi\\t.pl", "C:\\site\\other.pl",
         false},
        {"a script name without a backslash is all file name", "C:\\site\\run.pl\\x", "run.pl", "C:\\site\\run.pl",
         true},
        {"a script name ending in a separator names no file", "C:\\site\\cgi", "\\cgi\\", "", false},
        {"a match at the very start is no component", "test.pl\\x", "test.pl", "test.pl\\x", false},
    };
    for (const TrimCase& c : cases) {
        char path[261];
        char scriptName[261];
        std::snprintf(path, sizeof path, "%s", c.path);
        std::snprintf(scriptName, sizeof scriptName, "%s", c.scriptName);
        EXPECT_EQ(c.cut, TrimScriptPath(path, scriptName)) << c.name;
        EXPECT_STREQ(c.expected, path) << c.name;
    }
}

// The path nearly fills the buffer, and "T.PL" matches "t.pl" only when case is ignored, so that
// search has to cover the full length. The match ends at the terminator, so the call succeeds with
// nothing removed.
TEST(TrimScriptPath, LongestPathsStayInBounds)
{
    std::string longPath = "C:\\" + std::string(250, 'd') + "\\T.PL"; // 260 characters
    char path[261];
    std::snprintf(path, sizeof path, "%s", longPath.c_str());
    char scriptName[261] = "\\t.pl";
    EXPECT_TRUE(TrimScriptPath(path, scriptName));
    EXPECT_EQ(longPath, path);
}

} // namespace
