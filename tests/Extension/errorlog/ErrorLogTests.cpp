// The error log file: the header of each entry, the CR LF line ends of its
// text, appending to what is there, and appends from many threads at once.
#include "ErrorLog.h"
#include "ModulePath.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cstdio>
#include <set>
#include <thread>

namespace {

// Checks the text that ErrorLog produces, first the header alone through FormatHeader, then whole
// entries read back from disk. The log's place follows from the global ModulePath: the fixture
// points it at Tobrin.dll in a test folder and expects Tobrin-Err.log beside it. The lock is
// created once before the file tests and deleted after them, so that it exists around each Append.
// ExpectAppended compares what the file gained with a header built by FormatHeader, while the
// thread test takes the log apart again to find each entry.
TEST(ErrorLogHeader, FormatByCase)
{
    // The third field of SYSTEMTIME is the day of the week, so 6 is Saturday and the day is the 5
    // after it, which gives 2003/07/05.
    const SYSTEMTIME time = {2003, 7, 6, 5, 9, 4, 3, 0};
    struct HeaderCase {
        const char* scriptName;
        int code;
        const char* expected;
    };
    // Code -1 leaves the brackets out, while 0 is printed like other codes. Codes are printed
    // unsigned, so -2 becomes 4294967294. A null script name drops the quoted part and its space.
    const HeaderCase cases[] = {
        {"C:\\site\\t.pl", -1, "\r\n*** 'C:\\site\\t.pl' error message at: 2003/07/05 09:04:03\r\n"},
        {"C:\\site\\t.pl", 0, "\r\n*** 'C:\\site\\t.pl' [0] error message at: 2003/07/05 09:04:03\r\n"},
        {"C:\\site\\t.pl", -2, "\r\n*** 'C:\\site\\t.pl' [4294967294] error message at: 2003/07/05 09:04:03\r\n"},
        {nullptr, 5, "\r\n*** [5] error message at: 2003/07/05 09:04:03\r\n"},
        {nullptr, -1, "\r\n*** error message at: 2003/07/05 09:04:03\r\n"},
    };
    for (const HeaderCase& c : cases) {
        char header[1024];
        size_t length = ErrorLog::FormatHeader(header, sizeof header, time, c.scriptName, c.code);
        EXPECT_STREQ(c.expected, header);
        EXPECT_EQ(std::strlen(c.expected), length);
    }
}

TEST(ErrorLogHeader, LongScriptNameIsCutToTheBuffer)
{
    const SYSTEMTIME time = {2003, 7, 6, 5, 9, 4, 3, 0};
    std::string name(2000, 'n');
    char header[1024];
    size_t length = ErrorLog::FormatHeader(header, sizeof header, time, name.c_str(), -1);
    // The result is the number of characters stored, not the length the full text would have had,
    // and one byte of the 1024 is kept for the NUL.
    EXPECT_EQ(1023u, length);
    EXPECT_EQ(1023u, std::strlen(header));
}

class ErrorLogFile : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ErrorLog::CreateLock(); }
    static void TearDownTestSuite() { ErrorLog::DeleteLock(); }

    ErrorLogFile()
    {
        std::snprintf(ModulePath, sizeof ModulePath, "%s", folder.File("Tobrin.dll").c_str());
        logPath = folder.File("Tobrin-Err.log");
    }

    // Appends and checks that the file grew by the header for the time of
    // the append followed by `stored`.
    void ExpectAppended(const std::string& text, const std::string& stored, const char* scriptName, int code)
    {
        std::string before = ReadWholeFile(logPath);
        SYSTEMTIME start, end;
        // The clock may move on to the next second during the append, so the time is taken on both
        // sides and a header with either one is accepted.
        GetLocalTime(&start);
        ErrorLog::Append(text.c_str(), scriptName, code);
        GetLocalTime(&end);
        std::string after = ReadWholeFile(logPath);
        // Stops here on a mismatch, because substr below throws if the file has become shorter
        // than before.
        ASSERT_EQ(0u, after.compare(0, before.size(), before)) << "earlier content changed";
        std::string entry = after.substr(before.size());
        char header[1024];
        ErrorLog::FormatHeader(header, sizeof header, start, scriptName, code);
        std::string atStart = header + stored;
        ErrorLog::FormatHeader(header, sizeof header, end, scriptName, code);
        std::string atEnd = header + stored;
        EXPECT_TRUE(entry == atStart || entry == atEnd) << "entry: [" << entry.substr(0, 200) << "]";
    }

    TestDirectory folder;
    std::string logPath;
};

TEST_F(ErrorLogFile, LineEndsAreStoredAsCrLf)
{
    struct TextCase {
        const char* name;
        std::string text;
        std::string stored;
    };
    const std::string long3000(3000, 'x');
    // After 1022 letters the line feed is stored as two bytes at offsets 1022 and 1023, so a pair
    // lost or split where a chunk ends would show.
    const std::string chunkEdge = std::string(1022, 'a') + "\nb";
    const std::string crAtEdge = std::string(1022, 'c') + "\r\n" + std::string(1500, 'd') + "\n";
    // Carriage returns are dropped and each line feed is stored as CR LF. That one rule leaves
    // "a\r\nb" as it was, without doubling the CR, and turns "a\rb" into "ab".
    const TextCase cases[] = {
        {"a line feed becomes CR LF", "a\nb", "a\r\nb"},
        {"CR LF stays CR LF", "a\r\nb", "a\r\nb"},
        {"a lone CR disappears", "a\rb", "ab"},
        {"an empty text appends the header alone", "", ""},
        {"a text longer than the chunk buffer", long3000, long3000},
        {"a line feed at the chunk's edge", chunkEdge, std::string(1022, 'a') + "\r\nb"},
        {"a CR LF at the chunk's edge", crAtEdge, std::string(1022, 'c') + "\r\n" + std::string(1500, 'd') + "\r\n"},
        {"a text ending in a lone CR", "end\r", "end"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectAppended(c.text, c.stored, "C:\\site\\t.pl", -1);
    }
}

TEST_F(ErrorLogFile, ExistingContentIsKept)
{
    WriteWholeFile(logPath, "earlier entries\r\n");
    ExpectAppended("more\n", "more\r\n", nullptr, 7);
    // The blank line between the old text and the entry comes from the CR LF that starts each
    // header.
    EXPECT_EQ(0u, ReadWholeFile(logPath).find("earlier entries\r\n\r\n*** [7] error message at: "));
}

TEST_F(ErrorLogFile, UnopenableLogLosesTheEntryQuietly)
{
    std::snprintf(ModulePath, sizeof ModulePath, "%s", folder.File("missing\\Tobrin.dll").c_str());
    // Asking the folder for a file creates the directory it lies in, so the directory is removed
    // again to make opening the log fail.
    RemoveDirectoryA(folder.File("missing").c_str());
    ErrorLog::Append("lost\n", "C:\\t.pl", -1);
    EXPECT_FALSE(FileExists(folder.File("missing\\Tobrin-Err.log")));
}

TEST_F(ErrorLogFile, ConcurrentAppendsStayWhole)
{
    const int threads = 8;
    const int perThread = 40;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (int n = 0; n < perThread; ++n) {
                // Letter and length tell entries apart: thread 3, entry 7 writes 1537 times "d".
                // Text from another thread mixed into an entry would break the comparison below.
                std::string text = "thread " + std::to_string(t) + " entry " + std::to_string(n) + "\n" +
                                   std::string(1500 + t * 10 + n, static_cast<char>('a' + t)) + "\nend\n";
                // The thread number is also the code, which ties the header to its body; a header
                // followed by another thread's text is found by comparing the two.
                ErrorLog::Append(text.c_str(), "C:\\site\\t.pl", t);
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    std::string log = ReadWholeFile(logPath);
    const std::string mark = "\r\n*** 'C:\\site\\t.pl' [";
    std::set<std::pair<int, int>> seen;
    size_t at = log.find(mark);
    ASSERT_EQ(0u, at);
    while (at != std::string::npos) {
        size_t next = log.find(mark, at + mark.size());
        std::string entry = log.substr(at, next == std::string::npos ? std::string::npos : next - at);
        int t = -1, n = -1, code = -1;
        size_t body = entry.find("error message at: ");
        ASSERT_NE(std::string::npos, body);
        // The body starts after the CR LF that ends the header line, hence the 2.
        body = entry.find("\r\n", body) + 2;
        // One number from the header and two from the body make 3; with fewer, the comparisons
        // below would use the initial -1.
        ASSERT_EQ(3, std::sscanf(entry.c_str() + mark.size(), "%d", &code) +
                         std::sscanf(entry.c_str() + body, "thread %d entry %d", &t, &n));
        std::string expected = "thread " + std::to_string(t) + " entry " + std::to_string(n) + "\r\n" +
                               std::string(1500 + t * 10 + n, static_cast<char>('a' + t)) + "\r\nend\r\n";
        EXPECT_EQ(t, code);
        EXPECT_EQ(expected, entry.substr(body)) << "entry of thread " << t << " number " << n << " is not whole";
        EXPECT_TRUE(seen.insert({t, n}).second) << "entry written twice";
        at = next;
    }
    // Repeated pairs are caught above, so 320 distinct ones mean that no entry was lost.
    EXPECT_EQ(static_cast<size_t>(threads * perThread), seen.size());
}

} // namespace
