// The request entry: from the request record to a script path, the run of
// the script, and the status and result the server gets.
#include "ErrorLog.h"
#include "ExtensionSettings.h"
#include "FakeRequest.h"
#include "ModulePath.h"
#include "ScriptedRunScript.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cstdio>

// Calls HttpExtensionProc with a FakeRequest in the server's role and checks the script path
// chosen, the status in the record, the returned result and the output. The path info is mapped to
// a physical path, that path is cut after the script's file name, and the file must exist before
// the run. TheScript takes the place of the interpreter: it runs a function given by the test and
// records the calls, the path and whether the thread was impersonating. The Impersonation fixture
// adds a client token between the path check and the run. Settings, script and module path are
// globals, so the fixture sets them anew for each test.
extern "C" BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* info);
extern "C" DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* record);

namespace {

// Sends text through the connection as a running script would. The error code is dropped; only the
// result of Write is passed back.
int Print(ClientConnection* connection, const std::string& text)
{
    DWORD error = 0;
    return connection->Write(text.data(), static_cast<int>(text.size()), &error);
}

class RequestEntry : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ErrorLog::CreateLock(); }
    static void TearDownTestSuite() { ErrorLog::DeleteLock(); }

    RequestEntry()
    {
        // Both globals are shared by all tests in the process, so they are reset here and again in
        // the destructor, and nothing a test sets reaches the next one.
        ExtensionSettings = ExtensionSettingsRecord();
        TheScript = ScriptedRun();
        std::snprintf(ModulePath, sizeof ModulePath, "%s", site.File("Tobrin.dll").c_str());
        WriteWholeFile(site.File("cgi\\test.pl"), "print 1;");
        // A decoy: "\a\test.pl" is also the beginning of "\a\test.pl.d\test.pl", so a search that
        // stops at the first match would run this file.
        WriteWholeFile(site.File("a\\test.pl"), "print 'wrong';");
        WriteWholeFile(site.File("a\\test.pl.d\\test.pl"), "print 'right';");
        site.File("cgi\\lib\\x"); // makes the folder cgi\lib
        request.ActAsServer();
    }
    ~RequestEntry() override
    {
        ExtensionSettings = ExtensionSettingsRecord();
        TheScript = ScriptedRun();
    }

    // A request for `url` with the path info and script name a server would
    // give; the URL maps below the site folder.
    void Route(const char* pathInfo, const char* scriptName, const std::string& physical)
    {
        // A null path info is set as such but gets no mapping, and a null script name leaves
        // SCRIPT_NAME as it was.
        request.SetPathInfo(pathInfo);
        if (pathInfo)
            request.physicalPaths[pathInfo] = site.Path() + physical;
        if (scriptName)
            request.variables["SCRIPT_NAME"] = scriptName;
    }

    TestDirectory site;
    FakeRequest request;
};

TEST_F(RequestEntry, StatusAndResultTable)
{
    struct EntryCase {
        const char* name;
        const char* method;
        const char* pathInfo;
        const char* scriptName;
        const char* physical; // below the site folder
        // An empty function still allows a run, which then counts as completed; the directory row
        // relies on this.
        std::function<int(ClientConnection*)> script;
        const char* ranPath; // below the site folder; null: not run
        DWORD status;
        DWORD result;
        bool writes;
    };
    // The returned function captures by value because it is called after this one has returned.
    // The text is kept as a pointer, which suits the string literals used here.
    auto prints = [](const char* text, int result) {
        return [=](ClientConnection* c) {
            Print(c, text);
            return result;
        };
    };
    // Requests refused before a script path is known keep status 200 with an error result, and a
    // path that cannot be cut or does not exist gives 404. A run returning -1 changes the status
    // to 500 only while it is still 200, so a 404 set by the script stays. A redirect ends with
    // 302 and an error result although its run returned 0, while a run returning 3 is still a
    // success.
    const EntryCase cases[] = {
        {"a lower-case get counts as GET", "get", "/cgi/test.pl/extra/info", "/cgi/test.pl",
         "\\cgi\\test.pl\\extra\\info", prints("Content-type: text/plain\n\nhi", 0), "\\cgi\\test.pl", 200,
         HSE_STATUS_SUCCESS, true},
        {"a POST without path info is refused", "POST", nullptr, "/cgi/test.pl", "", nullptr, nullptr, 200,
         HSE_STATUS_ERROR, false},
        {"a GET without path info is refused", "GET", nullptr, "/cgi/test.pl", "", nullptr, nullptr, 200,
         HSE_STATUS_ERROR, false},
        {"a path the server cannot map", "GET", "/unmapped/test.pl", "/unmapped/test.pl", nullptr, nullptr, nullptr,
         200, HSE_STATUS_ERROR, false},
        {"no script name from the server", "GET", "/cgi/test.pl", nullptr, "\\cgi\\test.pl", nullptr, nullptr, 200,
         HSE_STATUS_ERROR, false},
        {"a missing script answers 404", "GET", "/cgi/none.pl", "/cgi/none.pl", "\\cgi\\none.pl", nullptr, nullptr, 404,
         HSE_STATUS_ERROR, false},
        {"a directory passes the existence test", "GET", "/cgi/lib", "/cgi/lib", "\\cgi\\lib", nullptr, "\\cgi\\lib",
         200, HSE_STATUS_SUCCESS, false},
        {"the script named by the URL runs, not an earlier match", "GET", "/a/test.pl.d/test.pl",
         "/a/test.pl.d/test.pl", "\\a\\test.pl.d\\test.pl", nullptr, "\\a\\test.pl.d\\test.pl", 200, HSE_STATUS_SUCCESS,
         false},
        {"the upper-case match keeps the mapped path's case", "GET", "/CGI/TEST.PL/x", "/cgi/test.pl",
         "\\CGI\\TEST.PL\\x", nullptr, "\\CGI\\TEST.PL", 200, HSE_STATUS_SUCCESS, false},
        {"a mapped path without the script's file name runs nothing, even an existing file", "GET", "/a.pl/up/test.pl",
         "/a.pl", "\\cgi\\test.pl", nullptr, nullptr, 404, HSE_STATUS_ERROR, false},
        {"a script name ending in a slash answers 404", "GET", "/cgi/", "/cgi/", "\\cgi", nullptr, nullptr, 404,
         HSE_STATUS_ERROR, false},
        {"a failed run turns 200 into 500", "GET", "/cgi/test.pl", "/cgi/test.pl", "\\cgi\\test.pl", prints("", -1),
         "\\cgi\\test.pl", 500, HSE_STATUS_ERROR, false},
        {"a failed run keeps a status the script set", "GET", "/cgi/test.pl", "/cgi/test.pl", "\\cgi\\test.pl",
         prints("Status: 404 Not Found\n\n", -1), "\\cgi\\test.pl", 404, HSE_STATUS_ERROR, true},
        {"a redirect completes with an error result", "GET", "/cgi/test.pl", "/cgi/test.pl", "\\cgi\\test.pl",
         prints("Location: /next\n\n", 0), "\\cgi\\test.pl", 302, HSE_STATUS_ERROR, true},
        {"a positive exit status is a completed run", "GET", "/cgi/test.pl", "/cgi/test.pl", "\\cgi\\test.pl",
         prints("Content-type: text/plain\n\n", 3), "\\cgi\\test.pl", 200, HSE_STATUS_SUCCESS, true},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Status and output collect in the request, so each row gets a new one and takes over only
        // the fixture's variables.
        FakeRequest fresh;
        fresh.variables = request.variables;
        fresh.SetMethod(c.method);
        fresh.SetPathInfo(c.pathInfo);
        if (c.pathInfo && c.physical)
            fresh.physicalPaths[c.pathInfo] = site.Path() + c.physical;
        if (c.scriptName)
            fresh.variables["SCRIPT_NAME"] = c.scriptName;
        TheScript = ScriptedRun();
        TheScript.script = c.script;

        EXPECT_EQ(c.result, HttpExtensionProc(fresh.Record()));
        EXPECT_EQ(c.status, fresh.Record()->dwHttpStatusCode);
        if (c.ranPath) {
            EXPECT_EQ(1, TheScript.calls);
            // The physical paths start with a backslash, so they are joined to the site folder
            // without a separator.
            EXPECT_EQ(site.Path() + c.ranPath, TheScript.scriptPath);
        } else {
            // A refusal has to come before the run, so the script must not have been called even
            // once.
            EXPECT_EQ(0, TheScript.calls);
        }
        EXPECT_EQ(c.writes, !fresh.writes.empty());
    }
}

TEST_F(RequestEntry, PathInfoIsMappedAndScriptNameAsked)
{
    Route("/cgi/test.pl/extra", "/cgi/test.pl", "\\cgi\\test.pl\\extra");
    EXPECT_EQ(static_cast<DWORD>(HSE_STATUS_SUCCESS), HttpExtensionProc(request.Record()));
    // The whole list is compared, so mapping the URL must be the one support request made.
    EXPECT_EQ((std::vector<DWORD>{HSE_REQ_MAP_URL_TO_PATH}), request.supportRequests)
        << "no impersonation token is asked with impersonation off";
    EXPECT_EQ("SCRIPT_NAME", request.variablesAsked.at(0));
}

TEST_F(RequestEntry, UncutPathIsLoggedWithTheUrl)
{
    Route("/a.pl/up/evil.txt", "/a.pl", "\\up\\evil.txt");
    // The file exists, so the 404 can only come from the mapped path lacking "a.pl", the script's
    // file name.
    WriteWholeFile(site.File("up\\evil.txt"), "print 'evil';");
    EXPECT_EQ(static_cast<DWORD>(HSE_STATUS_ERROR), HttpExtensionProc(request.Record()));
    EXPECT_EQ(404u, request.Record()->dwHttpStatusCode);
    EXPECT_EQ(0, TheScript.calls);
    std::string log = ReadWholeFile(site.File("Tobrin-Err.log"));
    // The entry names both the URL and the path it was mapped to, so the mapping at fault can be
    // found from the log alone.
    EXPECT_NE(std::string::npos, log.find("The URL /a.pl/up/evil.txt maps to a path without the script's file name"))
        << log;
    EXPECT_NE(std::string::npos, log.find(site.Path() + "\\up\\evil.txt")) << log;
}

TEST_F(RequestEntry, OverlongScriptNameIsRefused)
{
    // With the slash the name has 261 characters, one more than MAX_PATH. The status stays 200,
    // which sets this refusal apart from the 404 for a name not found in the mapped path.
    std::string name = "/" + std::string(260, 'n');
    Route("/cgi/test.pl", name.c_str(), "\\cgi\\test.pl");
    EXPECT_EQ(static_cast<DWORD>(HSE_STATUS_ERROR), HttpExtensionProc(request.Record()));
    EXPECT_EQ(200u, request.Record()->dwHttpStatusCode);
    EXPECT_EQ(0, TheScript.calls);
}

TEST_F(RequestEntry, ShortOutputReachesTheClientBeforeReturn)
{
    Route("/cgi/test.pl", "/cgi/test.pl", "\\cgi\\test.pl");
    TheScript.script = [](ClientConnection* c) {
        // There is no line end and no blank line, so the header block is still open when the
        // script returns. The entry has to complete and send it, or the client would get nothing.
        Print(c, "X-Short: ok");
        return 0;
    };
    EXPECT_EQ(static_cast<DWORD>(HSE_STATUS_SUCCESS), HttpExtensionProc(request.Record()));
    std::string output = request.Output();
    EXPECT_EQ(0u, output.find("HTTP/1.1 200 OK\r\n")) << output;
    EXPECT_NE(std::string::npos, output.find("\r\nX-Short: ok\r\n\r\n")) << output;
}

TEST_F(RequestEntry, HeldLocationRedirectsWhenSentAtTheEnd)
{
    Route("/cgi/test.pl", "/cgi/test.pl", "\\cgi\\test.pl");
    TheScript.script = [](ClientConnection* c) {
        Print(c, "Location: /elsewhere");
        return 0;
    };
    EXPECT_EQ(static_cast<DWORD>(HSE_STATUS_ERROR), HttpExtensionProc(request.Record()));
    // The redirect is recognised only when the held header is sent after the script, so the result
    // has to be worked out after that step. Taken earlier, it would still be based on status 200.
    EXPECT_EQ(302u, request.Record()->dwHttpStatusCode);
}

class Impersonation : public RequestEntry {
protected:
    Impersonation()
    {
        Route("/cgi/test.pl", "/cgi/test.pl", "\\cgi\\test.pl");
        ExtensionSettings.EnableImpersonate = true;
        // The test process's own token plays the client, so no second account is needed. It is a
        // primary token, and impersonating with one requires the right to duplicate it as well as
        // to query it.
        OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_IMPERSONATE, &processToken);
    }
    ~Impersonation() override
    {
        if (processToken)
            CloseHandle(processToken);
    }

    // Opening the thread's token fails while the thread is not impersonating, which is the sign
    // used here. TRUE has the access checked against the process rather than the impersonated
    // client.
    bool ThreadHasToken()
    {
        HANDLE token = nullptr;
        bool has = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) != FALSE;
        if (token)
            CloseHandle(token);
        return has;
    }

    std::string Log() { return ReadWholeFile(site.File("Tobrin-Err.log")); }

    HANDLE processToken = nullptr;
};

TEST_F(Impersonation, ScriptRunsAsTheClientAndTheThreadReverts)
{
    ASSERT_NE(nullptr, processToken);
    request.tokenGiven = true;
    request.token = processToken;
    EXPECT_EQ(static_cast<DWORD>(HSE_STATUS_SUCCESS), HttpExtensionProc(request.Record()));
    EXPECT_EQ(1, TheScript.calls);
    // The flag is recorded during the run, while the next check looks at the thread after the
    // return; both are needed to show that impersonation covers the run and ends with it.
    EXPECT_TRUE(TheScript.impersonating);
    EXPECT_FALSE(ThreadHasToken()) << "the thread must revert after the run";
    // A run that succeeds leaves no log file at all.
    EXPECT_FALSE(FileExists(site.File("Tobrin-Err.log")));
}

TEST_F(Impersonation, RefusedTokenFailsClosed)
{
    request.tokenGiven = false;
    request.tokenError = ERROR_ACCESS_DENIED;
    EXPECT_EQ(static_cast<DWORD>(HSE_STATUS_ERROR), HttpExtensionProc(request.Record()));
    EXPECT_EQ(500u, request.Record()->dwHttpStatusCode);
    EXPECT_EQ(0, TheScript.calls) << "the script must not run under the server's identity";
    EXPECT_TRUE(request.writes.empty());
    std::string log = Log();
    // The 5 in brackets is ERROR_ACCESS_DENIED, the error set above, so the server's reason
    // reaches the log header together with the full script path.
    EXPECT_NE(std::string::npos, log.find("'" + site.Path() + "\\cgi\\test.pl' [5] error message at: ")) << log;
    EXPECT_NE(std::string::npos, log.find("gave no client token")) << log;
}

TEST_F(Impersonation, FailedImpersonationFailsClosed)
{
    // An event is a valid handle but not a token, so the server's answer succeeds and the failure
    // comes at the next step, the impersonation itself.
    HANDLE notAToken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    request.tokenGiven = true;
    request.token = notAToken;
    EXPECT_EQ(static_cast<DWORD>(HSE_STATUS_ERROR), HttpExtensionProc(request.Record()));
    CloseHandle(notAToken);
    EXPECT_EQ(500u, request.Record()->dwHttpStatusCode);
    EXPECT_EQ(0, TheScript.calls);
    EXPECT_FALSE(ThreadHasToken());
    std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("could not be impersonated")) << log;
    // A code of 0 would mean that the last error was lost before the entry was written, for
    // instance through another system call in between.
    EXPECT_EQ(std::string::npos, log.find("' [0] error")) << "the system's error code is logged: " << log;
}

TEST_F(Impersonation, SettingOffAsksForNoToken)
{
    // The fixture has switched the setting on, so it is switched off again here. Without it the
    // script runs under the thread's existing identity.
    ExtensionSettings.EnableImpersonate = false;
    EXPECT_EQ(static_cast<DWORD>(HSE_STATUS_SUCCESS), HttpExtensionProc(request.Record()));
    EXPECT_FALSE(TheScript.impersonating);
    for (DWORD asked : request.supportRequests)
        EXPECT_NE(static_cast<DWORD>(HSE_REQ_GET_IMPERSONATION_TOKEN), asked);
}

TEST(ExtensionVersion, VersionAndDescription)
{
    HSE_VERSION_INFO info;
    // Filling the record with a nonzero pattern makes a field that was not written show up, and
    // the description needs its own NUL to compare equal.
    std::memset(&info, 0xCC, sizeof info);
    EXPECT_TRUE(GetExtensionVersion(&info));
    // The major version is in the high word and the minor in the low one, so this is 4.0.
    EXPECT_EQ(0x00040000u, info.dwExtensionVersion);
    EXPECT_STREQ("Moradel", info.lpszExtensionDesc);
}

} // namespace
