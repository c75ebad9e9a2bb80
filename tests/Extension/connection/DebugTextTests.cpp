// Error text shown in the browser: HTML lines behind a status line of their
// own when nothing was sent yet, with HTML's special characters escaped.
#include "ExtensionSettings.h"
#include "FakeRequest.h"
#include "IsapiConnection.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// With header processing off every call sends this line and field itself.
const std::string DebugHead = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n";
// With header processing on the head is built as for a script's fields.
// With header processing on and no head of the script's, the text is a page
// of its own with status 500 (the script failed before its head).
const std::string DebugPageHead =
    "HTTP/1.1 500 Internal Server Error\r\nDate: *\r\nServer: TestServer/1.0\r\nContent-Type: text/html\r\n\r\n";

std::string WithAnyDate(const std::string& output)
{
    size_t at = output.find("\r\nDate: ");
    if (at == std::string::npos)
        return output;
    size_t end = output.find("\r\n", at + 2);
    return output.substr(0, at) + "\r\nDate: *" + output.substr(end);
}

class DebugText : public ::testing::Test {
protected:
    DebugText()
    {
        ExtensionSettings = ExtensionSettingsRecord();
        ExtensionSettings.EnableDebugOutput = true;
        request.ActAsServer();
    }
    ~DebugText() override { ExtensionSettings = ExtensionSettingsRecord(); }

    FakeRequest request;
};

TEST_F(DebugText, LinesAndEscaping)
{
    struct DebugCase {
        const char* name;
        const char* text;
        std::string shown; // after the head
    };
    const DebugCase cases[] = {
        {"each newline is followed by <br>", "a\nb", "a\n<br>b"},
        {"text ending in a newline ends with <br>", "line\n", "line\n<br>"},
        {"empty text shows nothing", "", ""},
        {"HTML's special characters are escaped", "<script>alert(\"x&y\")</script>\n",
         "&lt;script&gt;alert(&quot;x&amp;y&quot;)&lt;/script&gt;\n<br>"},
        {"escapes at the start and end of a line", "&\n>", "&amp;\n<br>&gt;"},
        {"other characters pass unchanged", "it's 100% fine\t\r\n", "it's 100% fine\t\r\n<br>"},
    };
    for (const DebugCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRequest fresh;
        fresh.ActAsServer();
        IsapiConnection connection;
        connection.AttachRequest(fresh.Record());
        connection.WriteDebugText(c.text);
        connection.SendHeldOutput();
        EXPECT_EQ(DebugPageHead + c.shown, WithAnyDate(fresh.Output()));
        EXPECT_EQ(500u, fresh.Record()->dwHttpStatusCode);
    }
}

TEST_F(DebugText, NothingWhenDebugOutputIsOff)
{
    ExtensionSettings.EnableDebugOutput = false;
    IsapiConnection connection;
    connection.AttachRequest(request.Record());
    EXPECT_EQ(0, connection.WriteDebugText("secret\n"));
    connection.SendHeldOutput();
    EXPECT_TRUE(request.writes.empty());
}

TEST_F(DebugText, AfterTheScriptsHeadOnlyTheLines)
{
    IsapiConnection connection;
    connection.AttachRequest(request.Record());
    DWORD error = 0;
    connection.Write("Content-type: text/html\n\n", 25, &error);
    request.writes.clear();
    connection.WriteDebugText("oops\n");
    EXPECT_EQ("oops\n<br>", request.Output());
}

TEST_F(DebugText, HeldFieldsOfTheScriptAreCompletedFirst)
{
    IsapiConnection connection;
    connection.AttachRequest(request.Record());
    DWORD error = 0;
    connection.Write("Content-type: text/plain\n", 25, &error);
    connection.WriteDebugText("oops");
    EXPECT_EQ("HTTP/1.1 200 OK\r\nDate: *\r\nServer: TestServer/1.0\r\nContent-type: text/plain\r\n\r\noops",
              WithAnyDate(request.Output()));
}

TEST_F(DebugText, HeaderProcessingOffGivesEveryCallAStatusLine)
{
    ExtensionSettings.EnableCGIHeader = false;
    IsapiConnection connection;
    connection.AttachRequest(request.Record());
    connection.WriteDebugText("one");
    connection.WriteDebugText(nullptr);
    EXPECT_EQ(DebugHead + "one" + DebugHead, request.Output());
}

TEST_F(DebugText, LongProtocolNameIsCut)
{
    request.variables["SERVER_PROTOCOL"] = std::string(300, 'P');
    ExtensionSettings.EnableCGIHeader = false;
    IsapiConnection connection;
    connection.AttachRequest(request.Record());
    connection.WriteDebugText("x");
    EXPECT_EQ("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nx", request.Output())
        << "a protocol name that does not fit its 250 bytes is not used";
}

} // namespace
