// What a request reports after its script ran: the message for a script
// that produced no output, and the flush of the error text to the browser
// and the error log, with a line for the text dropped past the request's
// ScriptErrorLimit.
#include "RequestHost.h"

#include "ClientConnection.h"
#include "ErrorLog.h"
#include "ExtensionSettings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char NoOutputFormat[] = "'%s' script produced no output\r\n";
// A script that wrote nothing has failed its request: the page says so with
// an error status, which no cache keeps for the URL.
const char NoOutputPageHead[] = "Status: 500 Internal Server Error\r\nContent-Type: text/html\r\n\r\n";
const size_t MessageBufferSize = 512;
const char DroppedErrorTextFormat[] =
    "error text past the ScriptErrorLimit of %lu MB was dropped: %llu bytes not logged\n";

} // namespace

void RequestHost::ReportNoOutput(bool runFailed)
{
    if (outputProduced || !scriptPath)
        return;
    char message[MessageBufferSize];
    std::snprintf(message, sizeof message, NoOutputFormat, scriptPath);
    // Error text of the script's own says more than this message.
    if (!errorText.Text() && !errorText.Spilled())
        AppendError(message);
    if (ExtensionSettings.EnableDebugOutput || !connection || runFailed)
        return;
    // The page names the script by its URL: the physical path is for the
    // error log (and for the browser only with debug output on).
    char url[MessageBufferSize];
    DWORD size = sizeof url;
    if (!connection->GetServerVariable("SCRIPT_NAME", url, &size))
        url[0] = '\0';
    url[sizeof url - 1] = '\0';
    std::string page = NoOutputPageHead;
    page += "'";
    for (const char* c = url; *c; ++c) {
        switch (*c) {
        case '&':
            page += "&amp;";
            break;
        case '<':
            page += "&lt;";
            break;
        case '>':
            page += "&gt;";
            break;
        case '"':
            page += "&quot;";
            break;
        case '\'':
            page += "&#39;";
            break;
        default:
            page += *c;
        }
    }
    page += "' script produced no output\r\n";
    DWORD error = 0;
    connection->Write(page.data(), static_cast<int>(page.size()), &error);
}

void RequestHost::FlushErrors(int code)
{
    if (errorDropped != 0) {
        char message[MessageBufferSize];
        std::snprintf(message, sizeof message, DroppedErrorTextFormat, ExtensionSettings.ScriptErrorLimit,
                      errorDropped);
        AppendError(message);
        errorDropped = 0;
    }
    const char* text = errorText.Text();
    // Text that went to the log as it came may leave nothing after it.
    if (text && !(errorText.Spilled() && *text == '\0')) {
        if (connection)
            connection->WriteDebugText(text);
        ErrorLog::Append(text, scriptPath, code);
    }
    errorText.Clear();
    outputProduced = 0;
}
