// CGI header processing: what the client receives in front of the script's
// first output, and the status the request record is left with.
#include "ExtensionSettings.h"
#include "FakeRequest.h"
#include "HeaderText.h"
#include "IsapiConnection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

// What FakeRequest::ActAsServer answers.
const char Protocol[] = "HTTP/1.1";
const char Software[] = "TestServer/1.0";
// Stands for the Date line, whose time is the moment of sending.
const char AnyDate[] = "Date: *\r\n";

// The client's bytes with the Date line's value replaced by "*", after
// checking that it has the right shape.
std::string WithAnyDate(const std::string& output)
{
    // Static, so that the pattern is compiled once and not for each head compared.
    static const std::regex dateLine(
        "Date: (Sun|Mon|Tue|Wed|Thu|Fri|Sat), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
        "\\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n");
    // A Date line of any other shape stays as it is and then fails the comparison with AnyDate, so
    // the tests that expect AnyDate check the format too. A script's own "Date: today" also passes
    // through unchanged.
    return std::regex_replace(output, dateLine, AnyDate);
}

// ExtensionSettings is shared by all tests in the program. It is set to its defaults before each
// test and again after it, so that a test which turns header processing off cannot affect a later
// one.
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
    std::string expected; // the client's bytes, the Date line as AnyDate
    // The code left in the request record, which is checked apart from the status line the client
    // sees.
    DWORD status;
};

// Builds the head expected when the script sends no Date or Server of its own. Each field in
// `fields` must bring its own CR LF; the last one added here is the blank line that ends the head.
// Head("299 OK", "") is thus the status, Date and Server lines and the blank line.
std::string Head(const char* status, const std::string& fields)
{
    return std::string(Protocol) + " " + status + "\r\n" + AnyDate + "Server: " + Software + "\r\n" + fields + "\r\n";
}

// The script's writes, then the end of its run; what the client received.
struct Sent {
    std::string output;
    DWORD status;
    // The text of HeadProblem, or empty when it gives null.
    std::string problem;
};

// Uses a request of its own, not the fixture's, so that the cases of a table cannot see each
// other's output. Each Write must report its full length, also when the text is only held back or
// is dropped after a refused head.
Sent RunWrites(const std::vector<std::string>& writes)
{
    FakeRequest fresh;
    fresh.ActAsServer();
    IsapiConnection connection;
    connection.AttachRequest(fresh.Record());
    for (const std::string& piece : writes) {
        DWORD error = 0;
        EXPECT_EQ(static_cast<int>(piece.size()),
                  connection.Write(piece.data(), static_cast<int>(piece.size()), &error));
    }
    // Stands for the end of the script. A block without its closing blank line, such as
    // "Content-Type: text/plain\nX-Last: 1", is completed and sent here.
    connection.SendHeldOutput();
    // Copied into a string while the connection still exists, since the returned pointer may not
    // outlive it.
    const char* problem = connection.HeadProblem();
    return {WithAnyDate(fresh.Output()), fresh.Record()->dwHttpStatusCode, problem ? problem : ""};
}

// The rows also fix which source of the status wins: Location alone gives 302, but "location: /x"
// followed by "status: 303" gives 303. A Status without a reason gets one: 500 its usual text, the
// unknown 299 the "OK" of its class. Only the block before the first blank line counts, so
// "Status: 302" in a body leaves the answer at 200.
TEST_F(ResponseHead, HeadBuiltFromTheScriptsHeaderBlock)
{
    const HeadCase cases[] = {
        {"ordinary headers get status, date and server lines, CR LF line ends",
         {"Content-type: text/plain\n\nhello"},
         Head("200 OK", "Content-type: text/plain\r\n") + "hello",
         200},
        {"CR LF from the script stays CR LF, and the body is left as it is",
         {"Content-Type: text/plain\r\n\r\na\nb\r\n"},
         Head("200 OK", "Content-Type: text/plain\r\n") + "a\nb\r\n",
         200},
        {"mixed line ends", {"A: 1\r\nB: 2\n\r\nbody"}, Head("200 OK", "A: 1\r\nB: 2\r\n") + "body", 200},
        {"the head waits for the whole block, over several writes",
         {"Content-", "type: text/plain\n", "X-One: 1\n", "\nbody"},
         Head("200 OK", "Content-type: text/plain\r\nX-One: 1\r\n") + "body",
         200},
        {"a Location header in any case redirects",
         {"LoCaTiOn: /next\n\n"},
         Head("302 Found", "LoCaTiOn: /next\r\n"),
         302},
        {"Status sets the status and is not sent on",
         {"Status: 302 Found\nLocation: /next\n\nmoved"},
         Head("302 Found", "Location: /next\r\n") + "moved",
         302},
        {"Status after Location", {"location: /x\nstatus: 303\n\n"}, Head("303 See Other", "location: /x\r\n"), 303},
        {"a Status without a reason gets the usual one",
         {"Status: 500\nContent-Type: text/plain\n\n"},
         Head("500 Internal Server Error", "Content-Type: text/plain\r\n"),
         500},
        {"an unknown status without a reason gets its class's", {"Status: 299\n\n"}, Head("299 OK", ""), 299},
        {"spaces around the value are dropped", {"Status:   404   Gone away  \n\n"}, Head("404 Gone away", ""), 404},
        {"a script protocol line sets the status under the server's protocol",
         {"HTTP/1.0 201 Created\nContent-Type: text/plain\n\nmade"},
         Head("201 Created", "Content-Type: text/plain\r\n") + "made",
         201},
        {"redirect marks in the body do not count",
         {"Content-type: text/html\n\nStatus: 302 Location: /x"},
         Head("200 OK", "Content-type: text/html\r\n") + "Status: 302 Location: /x",
         200},
        {"header fields that end with the output are completed",
         {"Content-Type: text/plain\nX-Last: 1"},
         Head("200 OK", "Content-Type: text/plain\r\nX-Last: 1\r\n"),
         200},
        {"a folded field goes on on one line", {"X-Long: a\n  b\n\n"}, Head("200 OK", "X-Long: a b\r\n"), 200},
        {"the script's own Date and Server lines are not doubled",
         {"Date: today\nServer: mine\n\n"},
         std::string(Protocol) + " 200 OK\r\nDate: today\r\nServer: mine\r\n\r\n",
         200},
        {"a long header block is held whole",
         {"X-Big: " + std::string(5000, 'v') + "\n\nend"},
         Head("200 OK", "X-Big: " + std::string(5000, 'v') + "\r\n") + "end",
         200},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Sent sent = RunWrites(c.writes);
        EXPECT_EQ(c.expected, sent.output);
        EXPECT_EQ(c.status, sent.status);
        // A head that was accepted must leave no problem to log.
        EXPECT_EQ("", sent.problem);
    }
}

// A refused head is replaced by a whole page with status 500, and the reason is kept for the log.
// The limit on a block's length lies between two rows: a field of about 5000 bytes is accepted in
// the test above, one of about 20000 is refused here.
TEST_F(ResponseHead, OutputWithoutHeaderFieldsIsAnswered500)
{
    struct BadCase {
        const char* name;
        std::vector<std::string> writes;
        const char* problem; // part of the logged line
    };
    const BadCase cases[] = {
        {"a short text without a newline", {"shortoutput"}, "'shortoutput'"},
        {"a page without a head", {"<html><body>hi</body></html>\n"}, "'<html>"},
        {"a line without a colon among the fields", {"Content-Type: text/plain\nnonsense\n\nbody"}, "'nonsense'"},
        {"a space before the colon", {"Location : /next\n\n"}, "'Location : /next'"},
        {"a Status without digits", {"Status: abc\n\n"}, "'Status: abc'"},
        {"a Status below 200", {"Status: 199 Low\n\n"}, "'Status: 199 Low'"},
        {"a status line without a status", {"HTTP/1.0 \n\n"}, "status line"},
        {"a header block that never ends", {std::string(20000, 'x') + ": y\n"}, "longer than"},
        {"binary output", {std::string("\x89PNG\r\n\x1a\n", 8)}, "'?PNG'"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> writes = c.writes;
        // The leading newline ends a line the case left open, such as "shortoutput", so that it
        // can be judged. The rest is output that comes after the refusal and must be swallowed,
        // while Write still reports it as written.
        writes.push_back("\nmore output after it\n");
        Sent sent = RunWrites(writes);
        EXPECT_EQ(500u, sent.status);
        // Position 0 means that the output starts with this text, so nothing of the script's was
        // sent ahead of the error page.
        EXPECT_EQ(0u, sent.output.find(std::string(Protocol) + " 500 Internal Server Error\r\n" + AnyDate))
            << sent.output;
        EXPECT_NE(std::string::npos, sent.output.find("\r\nContent-Type: text/html\r\n")) << sent.output;
        EXPECT_EQ(std::string::npos, sent.output.find("more output")) << "the script's output is not sent on";
        EXPECT_EQ(0u, sent.problem.find("malformed header from script: ")) << sent.problem;
        // The logged line quotes the offending line with unprintable bytes replaced: the byte 0x89
        // in front of "PNG" appears as '?'.
        EXPECT_NE(std::string::npos, sent.problem.find(c.problem)) << sent.problem;
    }
}

// The writes cut the field inside its name and again inside its value, and neither cut may cause a
// refusal. The third write ends that line and begins the next with '<', which is refused at once,
// without waiting for the end of the line or of the script.
TEST_F(ResponseHead, BlockRefusedAsSoonAsItCannotBeAHead)
{
    IsapiConnection connection;
    connection.AttachRequest(request.Record());
    DWORD error = 0;
    EXPECT_EQ(11, connection.Write("Content-Typ", 11, &error));
    EXPECT_EQ(11, connection.Write("e: text/pla", 11, &error));
    EXPECT_TRUE(request.writes.empty()) << "a field being written is held";
    // The full count is returned although the head is refused; the script does not learn of it
    // from Write.
    EXPECT_EQ(4, connection.Write("in\n<", 4, &error));
    EXPECT_EQ(500u, request.Record()->dwHttpStatusCode) << "a '<' cannot begin a field name";
    EXPECT_FALSE(request.writes.empty());
}

TEST_F(ResponseHead, HeadSentOnceAndNothingWithoutOutput)
{
    IsapiConnection connection;
    connection.AttachRequest(request.Record());
    DWORD error = 0;
    // There is no newline, so the field could still go on and nothing may be sent yet.
    EXPECT_EQ(13, connection.Write("X-Only: field", 13, &error));
    EXPECT_TRUE(request.writes.empty());
    connection.SendHeldOutput();
    EXPECT_EQ(Head("200 OK", "X-Only: field\r\n"), WithAnyDate(request.Output()));
    // Both calls can send a head, so each must notice that it has already gone out; a second head
    // would reach the client as part of the body.
    connection.SendHeldOutput();
    connection.SendHeaders();
    EXPECT_EQ(Head("200 OK", "X-Only: field\r\n"), WithAnyDate(request.Output())) << "the head is sent once";

    FakeRequest silent;
    IsapiConnection quiet;
    quiet.AttachRequest(silent.Record());
    // Nothing was written, so there is no block to complete, and ending the run must not make up
    // an empty response.
    quiet.SendHeldOutput();
    quiet.SendHeaders();
    EXPECT_TRUE(silent.writes.empty()) << "no output, no head";
}

// The writes are compared as a list and not as joined text, so each Write must reach the server as
// one write of its own, neither held nor merged. The second one looks like a status line but is
// passed on byte for byte, with its bare newlines.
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
    // With header processing on, "lost" would be held as the start of a field and the failing
    // server write would not happen inside this call.
    ExtensionSettings.EnableCGIHeader = false;
    request.writeError = ERROR_NETNAME_DELETED;
    IsapiConnection connection;
    connection.AttachRequest(request.Record());
    DWORD error = 0;
    EXPECT_EQ(0, connection.Write("lost", 4, &error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NETNAME_DELETED), error);
}

// The software name is tested on both sides of the limit: 2047 bytes are sent whole, while 2048
// are dropped and leave an empty "Server: " field. The head stays well formed either way.
TEST_F(ResponseHead, ServerValuesThatFillTheWorkBufferStayInBounds)
{
    struct ValueCase {
        const char* name;
        std::string protocol;
        std::string software;
        std::string firstLine; // the head's first line
        std::string serverLine;
    };
    const std::string longest(2047, 'P');
    const ValueCase cases[] = {
        {"a protocol name of 2047 bytes", longest, Software, longest + " 200 OK\r\n",
         std::string("Server: ") + Software + "\r\n"},
        {"a software name that just fits", Protocol, std::string(2047, 'S'), std::string(Protocol) + " 200 OK\r\n",
         "Server: " + std::string(2047, 'S') + "\r\n"},
        {"a software name too long for the buffer is left out", Protocol, std::string(2048, 'S'),
         std::string(Protocol) + " 200 OK\r\n", "Server: \r\n"},
        {"no protocol name from the server", "", Software, "HTTP/1.0 200 OK\r\n",
         std::string("Server: ") + Software + "\r\n"},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        // ActAsServer is not called, as it would supply a protocol name of its own and the last
        // case needs a server that has none.
        FakeRequest fresh;
        // An empty name in the table means that the variable is not set at all; the head then
        // falls back to HTTP/1.0.
        if (!c.protocol.empty())
            fresh.variables["SERVER_PROTOCOL"] = c.protocol;
        fresh.variables["SERVER_SOFTWARE"] = c.software;
        IsapiConnection connection;
        connection.AttachRequest(fresh.Record());
        DWORD error = 0;
        // The block is complete within this one write, so the head goes out without
        // SendHeldOutput.
        connection.Write("X: y\n\n", 6, &error);
        EXPECT_EQ(c.firstLine + AnyDate + c.serverLine + "X: y\r\n\r\n", WithAnyDate(fresh.Output()));
    }
}

// The day name is taken from the day-of-week member, where 0 is Sunday. Milliseconds are cut and
// not rounded: 5 s and 999 ms gives "00:00:05". Days and times are padded to two digits.
TEST(HeaderTextDate, DateLineFormat)
{
    struct DateCase {
        SYSTEMTIME time; // year, month, day of week, day, hour, minute, second, ms
        const char* expected;
    };
    const DateCase cases[] = {
        {{1994, 11, 0, 6, 8, 49, 37, 0}, "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"},
        {{2024, 1, 1, 1, 0, 0, 5, 999}, "Date: Mon, 01 Jan 2024 00:00:05 GMT\r\n"},
        {{2003, 12, 6, 27, 23, 59, 59, 0}, "Date: Sat, 27 Dec 2003 23:59:59 GMT\r\n"},
    };
    for (const DateCase& c : cases) {
        // The full line has 37 characters, so it fits with room for the terminating NUL.
        char line[64];
        size_t length = HeaderText::FormatDateLine(line, sizeof line, c.time);
        EXPECT_STREQ(c.expected, line);
        EXPECT_EQ(std::strlen(c.expected), length);
    }
    // Ten bytes hold nine characters and the NUL. The result is the length stored, not the length
    // the full line would need, so a caller can use it as the number of bytes to send.
    char small[10];
    EXPECT_EQ(9u, HeaderText::FormatDateLine(small, sizeof small, cases[0].time));
    EXPECT_STREQ("Date: Sun", small);
}

// The two StartsWith functions look only at the start of the text and ignore case. "Locatio" ends
// inside the word and must simply not match. HasLocationAndStatus302 searches the whole text, so
// it finds the pair behind "X: 1", where neither of the others matches.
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
    // All three functions run on every text, so a row also shows which of them must not match it.
    for (const MarkCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.location, HeaderText::StartsWithLocation(c.text));
        EXPECT_EQ(c.statusLine, HeaderText::StartsWithStatusLine(c.text));
        EXPECT_EQ(c.redirectPair, HeaderText::HasLocationAndStatus302(c.text));
    }
}

} // namespace
