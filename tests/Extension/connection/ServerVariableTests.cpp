// Server variables through the connection: four answered from the request
// record, PATH_INFO and PATH_TRANSLATED in their CGI form, others passed to
// the server, and request headers found in the server's "ALL_HTTP" list
// when the server does not answer them by name.
#include "FakeRequest.h"
#include "IsapiConnection.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Asks an IsapiConnection for server variables by name and checks the answer, the text, the size
// on return, the last error and whether the server was consulted. The fixture fills one
// FakeRequest with known values and attaches its record to the connection, and each test changes
// only what it needs. FakeRequest keeps the names asked of it in variablesAsked, which is how a
// test tells an answer from the record from one by the server. Table rows go through Check where
// the plain rules suffice; the path and header tests hold their own loops, because there one row
// needs several settings or another size rule.
struct VariableCase {
    const char* name;     // what the case shows
    const char* variable; // the name asked
    DWORD capacity;       // the caller's buffer size
    int answered;         // nonzero expected
    const char* value;    // the value when answered
    DWORD size;           // size on return
    DWORD error;          // last error when not answered (0: not checked)
    bool askedServer;     // whether the server was asked at all
};

class ServerVariables : public ::testing::Test {
protected:
    ServerVariables()
    {
        request.SetMethod("POST");
        request.SetQueryString("a=1&b=2");
        request.SetPathInfo("/cgi/test.pl/extra");
        request.SetPathTranslated("C:\\site\\extra");
        request.SetContentType("text/plain");
        request.SetBody("", 0);
        request.variables["SERVER_NAME"] = "www.example.test";
        request.variables["SCRIPT_NAME"] = "/cgi/test.pl";
        request.physicalPaths["/extra"] = "C:\\site\\extra";
        // The text differs from the "0" that the empty body gives for CONTENT_LENGTH, so the
        // answer shows which source was used. Its 15 characters and the NUL make the size of 16
        // expected for the lower-case name.
        request.variables["content_length"] = "from the server";
        connection.AttachRequest(request.Record());
    }

    // Runs one case on the attached record. The capacity must stay below 512, because the byte
    // just behind it in the local buffer is read at the end.
    void Check(const VariableCase& c)
    {
        SCOPED_TRACE(c.name);
        // Names asked by an earlier case would otherwise count as asked by this one.
        request.variablesAsked.clear();
        char buffer[512];
        std::memset(buffer, '#', sizeof buffer);
        DWORD size = c.capacity;
        // Clears any error left by an earlier call, so that a matching code can only come from
        // this query.
        SetLastError(0);
        int answer = connection.GetServerVariable(c.variable, buffer, &size);
        // Read at once, before the checks below make calls that could change the last error.
        DWORD error = GetLastError();
        EXPECT_EQ(c.answered != 0, answer != 0);
        if (c.answered) {
            EXPECT_STREQ(c.value, buffer);
        } else if (c.error) {
            EXPECT_EQ(c.error, error);
        }
        EXPECT_EQ(c.size, size);
        EXPECT_EQ(c.askedServer, !request.variablesAsked.empty());
        EXPECT_EQ('#', buffer[c.capacity]) << "written past the caller's buffer";
    }

    FakeRequest request;
    IsapiConnection connection;
};

TEST_F(ServerVariables, RecordAnsweredNames)
{
    // The two tight rows mark the limit: "POST" needs exactly 5 bytes and gets them, while
    // "a=1&b=2" needs 8, is offered 7 and fails with 8 as the size.
    const VariableCase cases[] = {
        {"an empty body's length", "CONTENT_LENGTH", 64, 1, "0", 64, 0, false},
        {"content type", "CONTENT_TYPE", 64, 1, "text/plain", 64, 0, false},
        {"path info after the script's name", "PATH_INFO", 64, 1, "/extra", 64, 0, true},
        {"path info mapped", "PATH_TRANSLATED", 64, 1, "C:\\site\\extra", 64, 0, false},
        {"query string", "QUERY_STRING", 64, 1, "a=1&b=2", 64, 0, false},
        {"four letters and the NUL fit in five bytes", "REQUEST_METHOD", 5, 1, "POST", 5, 0, false},
        {"seven characters need eight bytes", "QUERY_STRING", 7, 0, nullptr, 8, ERROR_INSUFFICIENT_BUFFER, false},
        {"names are compared with their case", "content_length", 64, 1, "from the server", 16, 0, true},
    };
    for (const VariableCase& c : cases)
        Check(c);
}

TEST_F(ServerVariables, PathInfoAfterTheScriptsName)
{
    struct PathCase {
        const char* name;
        const char* pathInfo;   // what the server gave the extension
        const char* scriptName; // SCRIPT_NAME; null: the server has none
        const char* expected;   // PATH_INFO the script sees
        const char* translated; // PATH_TRANSLATED; null: absent
    };
    // The script name is cut only where the path ends or a slash follows it. "/cgi/test.plx/a"
    // begins with "/cgi/test.pl" but goes on with "x", so it stays whole; "/CGI/Test.PL/a/b c" is
    // cut, since case does not count here.
    const PathCase cases[] = {
        {"the whole URL path", "/cgi/test.pl/a/b c", "/cgi/test.pl", "/a/b c", "C:\\site\\a\\b c"},
        {"no path after the script", "/cgi/test.pl", "/cgi/test.pl", "", nullptr},
        {"a trailing slash", "/cgi/test.pl/", "/cgi/test.pl", "/", "C:\\site\\"},
        {"the CGI form already", "/a/b c", "/cgi/test.pl", "/a/b c", "C:\\site\\a\\b c"},
        {"letters in another case", "/CGI/Test.PL/a/b c", "/cgi/test.pl", "/a/b c", "C:\\site\\a\\b c"},
        {"a longer name is not the script's", "/cgi/test.plx/a", "/cgi/test.pl", "/cgi/test.plx/a", nullptr},
        {"a path the server does not map", "/cgi/test.pl/elsewhere", "/cgi/test.pl", "/elsewhere", nullptr},
        {"no script name to cut", "/cgi/test.pl/a/b c", nullptr, "/cgi/test.pl/a/b c", nullptr},
    };
    // The keys are the paths left after the cut. "/elsewhere" and the uncut "/cgi/test.pl/a/b c"
    // have no entry, so PATH_TRANSLATED must be absent for them.
    request.physicalPaths["/a/b c"] = "C:\\site\\a\\b c";
    request.physicalPaths["/"] = "C:\\site\\";
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        request.SetPathInfo(c.pathInfo);
        if (c.scriptName)
            request.variables["SCRIPT_NAME"] = c.scriptName;
        else
            request.variables.erase("SCRIPT_NAME");
        // One connection serves all rows, so the record is attached again once the path info and
        // script name of the row are in place.
        connection.AttachRequest(request.Record());
        char buffer[128];
        DWORD size = sizeof buffer;
        ASSERT_NE(0, connection.GetServerVariable("PATH_INFO", buffer, &size));
        EXPECT_STREQ(c.expected, buffer);
        // The size is both input and output, so the full capacity is given again before the second
        // query.
        size = sizeof buffer;
        int answer = connection.GetServerVariable("PATH_TRANSLATED", buffer, &size);
        if (c.translated) {
            ASSERT_NE(0, answer);
            EXPECT_STREQ(c.translated, buffer);
        } else {
            // A path without a mapping makes the variable fail like an unknown name; it is not
            // answered with an empty string.
            EXPECT_EQ(0, answer);
            EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_INDEX), GetLastError());
        }
    }
}

TEST_F(ServerVariables, BodyLengthInDecimal)
{
    // The body is set after the fixture attached the record, so the length has to be taken from
    // the record when it is asked for.
    request.SetBody(std::string(1234, 'x'), 1234);
    Check({"a body of 1234 bytes", "CONTENT_LENGTH", 64, 1, "1234", 64, 0, false});
}

TEST_F(ServerVariables, AbsentRecordMemberReadsEmpty)
{
    // A null content type still counts as answered: the text is empty and the size stays at 8.
    request.SetContentType(nullptr);
    Check({"no content type", "CONTENT_TYPE", 8, 1, "", 8, 0, false});
}

TEST_F(ServerVariables, OtherNamesArePassedToTheServer)
{
    // None of these names starts with "HTTP_", so the server's own result stands, including the 17
    // bytes it asks for when only 4 are offered and the unchanged size for the unknown name.
    const VariableCase cases[] = {
        {"answered by the server", "SERVER_NAME", 64, 1, "www.example.test", 17, 0, true},
        {"the server's too-small answer stands", "SERVER_NAME", 4, 0, nullptr, 17, ERROR_INSUFFICIENT_BUFFER, true},
        {"an unknown name fails as the server says", "NO_SUCH_NAME", 64, 0, nullptr, 64, ERROR_INVALID_INDEX, true},
    };
    for (const VariableCase& c : cases)
        Check(c);
}

TEST_F(ServerVariables, HeaderFallbackMatchesOnlyAtLineStarts)
{
    struct FallbackCase {
        const char* name;
        const char* allHttp;
        const char* variable;
        const char* value; // null: not found
    };
    // A match needs the name at the start of a line with the colon right behind it. In
    // "HTTP_X_HTTP_HOST:one" the text "HTTP_HOST:" occurs at offset 7, not at a line start, so the
    // search goes on to the next line. The value runs up to the line feed, which is why a carriage
    // return before it is kept.
    const FallbackCase cases[] = {
        {"a longer header name holding the name is passed over", "HTTP_X_HTTP_HOST:one\nHTTP_HOST:two\n", "HTTP_HOST",
         "two"},
        {"a header X-HTTP-Host alone never answers HTTP_HOST", "HTTP_X_HTTP_HOST:evil\nHTTP_ACCEPT:*/*\n", "HTTP_HOST",
         nullptr},
        {"a header whose name starts with the name is passed over", "HTTP_HOSTNAME:x\nHTTP_HOST:y", "HTTP_HOST", "y"},
        {"the value is not trimmed", "HTTP_ACCEPT:*/*\nHTTP_HOST: example\r\n", "HTTP_HOST", " example\r"},
        {"the last line runs to the end of the text", "HTTP_ACCEPT:*/*\nHTTP_HOST:last", "HTTP_HOST", "last"},
        {"an empty value", "HTTP_HOST:\nHTTP_ACCEPT:*/*\n", "HTTP_HOST", ""},
        {"the first matching line wins", "HTTP_COOKIE:a\nHTTP_COOKIE:b\n", "HTTP_COOKIE", "a"},
        {"a name without its colon is no match", "HTTP_HOST\nHTTP_ACCEPT:*/*\n", "HTTP_HOST", nullptr},
    };
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the list is set, not the header under its own name, so the query by name fails
        // first and the list has to supply the value.
        request.variables["ALL_HTTP"] = c.allHttp;
        char buffer[128];
        DWORD size = sizeof buffer;
        int answer = connection.GetServerVariable(c.variable, buffer, &size);
        if (c.value) {
            EXPECT_NE(0, answer);
            EXPECT_STREQ(c.value, buffer);
            // The size is that of the value, not of the list: " example\r" has 9 characters and
            // gives 10.
            EXPECT_EQ(std::strlen(c.value) + 1, size);
        } else {
            EXPECT_EQ(0, answer);
            // A list that was read but lacks the header gives size 0, unlike a list that could not
            // be read, which leaves the size the server reported.
            EXPECT_EQ(0u, size);
        }
    }
}

TEST_F(ServerVariables, HeaderFallbackAsksWithTheCallersCapacity)
{
    // The by-name query fails for want of room and reports the size it
    // needs; the list is still asked with the capacity the caller gave.
    request.variables["HTTP_BIG"] = std::string(100, 'b');
    request.variables["ALL_HTTP"] = "HTTP_BIG:short\n";
    // By name the value needs 101 bytes, more than the 50 here. If that 101 were passed on as the
    // capacity for the list, the server would be told of room that does not exist. The list itself
    // needs 16 bytes and fits.
    char buffer[50];
    DWORD size = sizeof buffer;
    EXPECT_NE(0, connection.GetServerVariable("HTTP_BIG", buffer, &size));
    EXPECT_STREQ("short", buffer);
    EXPECT_EQ(6u, size);
}

TEST_F(ServerVariables, HeaderFallbackPassesOnAFailedListQuery)
{
    request.variables["ALL_HTTP"] = "HTTP_HOST:" + std::string(100, 'h') + "\n";
    char buffer[32];
    DWORD size = sizeof buffer;
    EXPECT_EQ(0, connection.GetServerVariable("HTTP_HOST", buffer, &size));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    // The whole list has to fit in the caller's buffer, not just the value: 10 characters of name
    // and colon, 100 of value, a line feed and the NUL make 112.
    EXPECT_EQ(112u, size);

    request.variables.erase("ALL_HTTP");
    size = sizeof buffer;
    EXPECT_EQ(0, connection.GetServerVariable("HTTP_HOST", buffer, &size));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_INDEX), GetLastError());
}

TEST_F(ServerVariables, OnlyHttpNamesFallBack)
{
    request.variables["ALL_HTTP"] = "HTTPX_NAME:1\nHTTP_NAME:2\n";
    char buffer[32];
    DWORD size = sizeof buffer;
    EXPECT_EQ(0, connection.GetServerVariable("HTTPX_NAME", buffer, &size));
    // Comparing the whole list of names shows that "ALL_HTTP" was never asked, although it holds a
    // line for this header. The prefix must be "HTTP_" with its underscore and in upper case.
    EXPECT_EQ(std::vector<std::string>{"HTTPX_NAME"}, request.variablesAsked);
    request.variablesAsked.clear();
    EXPECT_EQ(0, connection.GetServerVariable("http_name", buffer, &size));
    EXPECT_EQ(std::vector<std::string>{"http_name"}, request.variablesAsked);
}

TEST(ServerVariablesRecord, RequestRecordIsGivenOut)
{
    FakeRequest request;
    IsapiConnection connection;
    EXPECT_EQ(nullptr, connection.GetRequestRecord());
    connection.AttachRequest(request.Record());
    // The very pointer that was attached comes back, not a copy, and before attaching it is null.
    EXPECT_EQ(request.Record(), connection.GetRequestRecord());
}

} // namespace
