// CGI header processing: what the client receives in front of the script's
// first output, and the status the request record is left with.
#include "ExtensionSettings.h"
#include "FakeRequest.h"
#include "HeaderText.h"
#include "IsapiConnection.h"

#include <gtest/gtest.h>

#include <cstring>

#include <regex>

namespace {

// What FakeRequest::ActAsServer answers.
const char Protocol[] = "HTTP/1.1";
const char Software[] = "TestServer/1.0";
// Stands for the Date line, whose time is the moment of sending.
const char AnyDate[] = "Date: *\r\n";
const std::string OrdinaryHead = std::string(Protocol) + " 200 OK\r\n" + AnyDate + "Server: " + Software + "\r\n";
const std::string MovedHead = std::string(Protocol) + " 302 Moved Temporarily\r\n" + AnyDate + "Server: " + Software + "\r\n";

// The client's bytes with the Date line's value replaced by "*", after
// checking that it has the right shape.
std::string WithAnyDate(const std::string& output)
{
    static const std::regex dateLine(
        "Date: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "\\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n");
    return std::regex_replace(output, dateLine, AnyDate);
}

class ResponseHead : public ::testing::Test {
protected:
    ResponseHead()
    {
        ExtensionSettings = ExtensionSettingsRecord();
        request.ActAsServer();
    }
    ~ResponseHead() override { ExtensionSettings = ExtensionSettingsRecord(); }

    FakeRequest request;
};

struct HeadCase {
    const char* name;
    std::vector<std::string> writes;
    std::string expected;   // the client's bytes, the Date line as AnyDate
    DWORD status;
};

TEST_F(ResponseHead, HeadChosenFromTheScriptsFirstOutput)
{
    const std::string redirectPair = "Status: 302 Found\nLocation: /next\n\nmoved";
    const HeadCase cases[] = {
        {"ordinary headers get status, date and server lines",
         {"Content-type: text/plain\n\nhello"}, OrdinaryHead + "Content-type: text/plain\n\nhello", 200},
        {"the head waits for the first newline",
         {"Content-", "type: text/plain\n", "\nbody"}, OrdinaryHead + "Content-type: text/plain\n\nbody", 200},
        {"a Location header in any case redirects",
         {"LoCaTiOn: /next\n\n"}, MovedHead + "LoCaTiOn: /next\n\n", 302},
        {"Location with a space before its colon is an ordinary header",
         {"Location : /next\n\n"}, OrdinaryHead + "Location : /next\n\n", 200},
        {"a status 302 and a location make a redirect head alone",
         {redirectPair}, std::string(Protocol) + " 302 Moved Temporarily\r\n" + redirectPair, 302},
        {"the redirect pair in the other order",
         {"location: /x\nstatus: 302\n\n"},
         std::string(Protocol) + " 302 Moved Temporarily\r\nlocation: /x\nstatus: 302\n\n", 302},
        {"redirect marks in the body do not count",
         {"Content-type: text/html\n\nStatus: 302 Location: /x"},
         OrdinaryHead + "Content-type: text/html\n\nStatus: 302 Location: /x", 200},
        {"a script status line gets the server's protocol",
         {"Status: 404 Not Found\nContent-type: text/html\n\n"},
         std::string(Protocol) + " 404 Not Found\nContent-type: text/html\n\n", 404},
        {"a script protocol line has its protocol replaced",
         {"HTTP/1.0 200 OK\n\n"}, std::string(Protocol) + " 200 OK\n\n", 200},
        {"several spaces after the word are replaced by one",
         {"Status:   500 Oops\n\n"}, std::string(Protocol) + " 500 Oops\n\n", 500},
        {"a status below 200 is passed on but not taken",
         {"Status: 199 Low\n\n"}, std::string(Protocol) + " 199 Low\n\n", 200},
        {"a status line without digits leaves the status",
         {"Status: abc\n\n"}, std::string(Protocol) + " abc\n\n", 200},
        {"nine bytes are too few for a status line",
         {"Status:1\n"}, OrdinaryHead + "Status:1\n", 200},
        {"a status line without a space after its word is ordinary",
         {"Status:404\n"}, OrdinaryHead + "Status:404\n", 200},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRequest fresh;
        fresh.ActAsServer();
        IsapiConnection connection;
        connection.AttachRequest(fresh.Record());
        for (const std::string& piece : c.writes) {
            DWORD error = 0;
            EXPECT_EQ(static_cast<int>(piece.size()), connection.Write(piece.data(), static_cast<int>(piece.size()), &error));
        }
        EXPECT_EQ(c.expected, WithAnyDate(fresh.Output()));
        EXPECT_EQ(c.status, fresh.Record()->dwHttpStatusCode);
    }
}

TEST_F(ResponseHead, HeldUntilTheSendThreshold)
{
    IsapiConnection connection;
    connection.AttachRequest(request.Record());
    DWORD error = 0;
    std::string held(1023, 'a');
    EXPECT_EQ(1023, connection.Write(held.data(), 1023, &error));
    EXPECT_TRUE(request.writes.empty()) << "1023 bytes without a newline must be held";
    EXPECT_EQ(1, connection.Write("b", 1, &error));
    EXPECT_EQ(OrdinaryHead + held + "b", WithAnyDate(request.Output()));
}

TEST_F(ResponseHead, LongFirstWriteSendsHeadBufferAndRest)
{
    IsapiConnection connection;
    connection.AttachRequest(request.Record());
    std::string output;
    for (int i = 0; i < 3000; ++i)
        output += static_cast<char>('a' + i % 26);
    DWORD error = 0;
    EXPECT_EQ(3000, connection.Write(output.data(), 3000, &error));
    EXPECT_EQ(OrdinaryHead + output, WithAnyDate(request.Output()));
    ASSERT_GE(request.writes.size(), 2u);
    EXPECT_EQ(output.substr(0, 2047), request.writes[request.writes.size() - 2]);
    EXPECT_EQ(output.substr(2047), request.writes.back());
}

TEST_F(ResponseHead, ShortOutputIsSentWhenTheRunEnds)
{
    IsapiConnection connection;
    connection.AttachRequest(request.Record());
    DWORD error = 0;
    EXPECT_EQ(2, connection.Write("ok", 2, &error));
    EXPECT_TRUE(request.writes.empty());
    connection.SendHeldOutput();
    EXPECT_EQ(OrdinaryHead + "ok", WithAnyDate(request.Output()));
    connection.SendHeldOutput();
    EXPECT_EQ(OrdinaryHead + "ok", WithAnyDate(request.Output())) << "the head is sent once";

    FakeRequest silent;
    IsapiConnection quiet;
    quiet.AttachRequest(silent.Record());
    quiet.SendHeldOutput();
    EXPECT_TRUE(silent.writes.empty()) << "no output, no head";
}

TEST_F(ResponseHead, HeaderProcessingOffPassesOutputUnchanged)
{
    ExtensionSettings.EnableCGIHeader = false;
    IsapiConnection connection;
    connection.AttachRequest(request.Record());
    DWORD error = 0;
    EXPECT_EQ(2, connection.Write("ok", 2, &error));
    EXPECT_EQ(15, connection.Write("HTTP/1.0 200 \n\n", 15, &error));
    connection.SendHeldOutput();
    EXPECT_EQ((std::vector<std::string>{"ok", "HTTP/1.0 200 \n\n"}), request.writes);
    EXPECT_EQ(200u, request.Record()->dwHttpStatusCode);
}

TEST_F(ResponseHead, FailedServerWriteReportsItsError)
{
    ExtensionSettings.EnableCGIHeader = false;
    request.writeError = ERROR_NETNAME_DELETED;
    IsapiConnection connection;
    connection.AttachRequest(request.Record());
    DWORD error = 0;
    EXPECT_EQ(0, connection.Write("lost", 4, &error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NETNAME_DELETED), error);
}

TEST_F(ResponseHead, ServerValuesThatFillTheWorkBufferStayInBounds)
{
    struct ValueCase {
        const char* name;
        std::string protocol;
        std::string software;
        std::string firstLine;   // the head's first line
        std::string serverLine;
    };
    const std::string longest(2047, 'P');
    const ValueCase cases[] = {
        {"a protocol name of 2047 bytes", longest, Software, longest + " 200 OK\r\n",
         std::string("Server: ") + Software + "\r\n"},
        {"a software name that just fits", Protocol, std::string(2039, 'S'), std::string(Protocol) + " 200 OK\r\n",
         "Server: " + std::string(2039, 'S') + "\r\n"},
        {"a software name too long for the buffer is left out", Protocol, std::string(2040, 'S'),
         std::string(Protocol) + " 200 OK\r\n", "Server: \r\n"},
        {"no protocol name from the server", "", Software, "HTTP/1.0 200 OK\r\n",
         std::string("Server: ") + Software + "\r\n"},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRequest fresh;
        if (!c.protocol.empty())
            fresh.variables["SERVER_PROTOCOL"] = c.protocol;
        fresh.variables["SERVER_SOFTWARE"] = c.software;
        IsapiConnection connection;
        connection.AttachRequest(fresh.Record());
        DWORD error = 0;
        connection.Write("X: y\n\n", 6, &error);
        EXPECT_EQ(c.firstLine + AnyDate + c.serverLine + "X: y\n\n", WithAnyDate(fresh.Output()));
    }
}

TEST(HeaderTextDate, DateLineFormat)
{
    struct DateCase {
        SYSTEMTIME time;   // year, month, day of week, day, hour, minute, second, ms
        const char* expected;
    };
    const DateCase cases[] = {
        {{1994, 11, 0, 6, 8, 49, 37, 0}, "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"},
        {{2024, 1, 1, 1, 0, 0, 5, 999}, "Date: Mon, 01 Jan 2024 00:00:05 GMT\r\n"},
        {{2003, 12, 6, 27, 23, 59, 59, 0}, "Date: Sat, 27 Dec 2003 23:59:59 GMT\r\n"},
    };
    for (const DateCase& c : cases) {
        char line[64];
        size_t length = HeaderText::FormatDateLine(line, sizeof line, c.time);
        EXPECT_STREQ(c.expected, line);
        EXPECT_EQ(std::strlen(c.expected), length);
    }
    char small[10];
    EXPECT_EQ(9u, HeaderText::FormatDateLine(small, sizeof small, cases[0].time));
    EXPECT_STREQ("Date: Sun", small);
}

TEST(HeaderTextMarks, RecognisedHeaderWords)
{
    struct MarkCase {
        const char* text;
        bool location;
        bool statusLine;
        bool redirectPair;
    };
    const MarkCase cases[] = {
        {"Location: /a", true, false, false},
        {"LOCATION:/a", true, false, false},
        {"Locations: /a", false, false, false},
        {"Locatio", false, false, false},
        {"http/1.0 200 OK", false, true, false},
        {"HTTPS/1.0 200", false, false, false},
        {"STATUS: 200", false, true, false},
        {"Status : 200", false, false, false},
        {"X: 1\nStatus: 302\nLocation: /a", false, false, true},
        {"Status: 302 Location:/a", false, true, false},
        {"sTatus: 302 Location: /a", false, true, false},
        {"Status: 3020 location: /a", false, true, true},
    };
    for (const MarkCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.location, HeaderText::StartsWithLocation(c.text));
        EXPECT_EQ(c.statusLine, HeaderText::StartsWithStatusLine(c.text));
        EXPECT_EQ(c.redirectPair, HeaderText::HasLocationAndStatus302(c.text));
    }
}

} // namespace
