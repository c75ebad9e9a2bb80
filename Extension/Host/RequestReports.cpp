// What a request reports after its script ran: the message for a script
// that produced no output, and the flush of the error text to the browser
// and the error log.
#include "RequestHost.h"

#include "ClientConnection.h"
#include "ErrorLog.h"
#include "ExtensionSettings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char NoOutputFormat[] = "'%s' script produced no output\r\n";
const char NoOutputPageHead[] = "Content-type: text/html\n\n";
const size_t MessageBufferSize = 512;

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
    DWORD error = 0;
    connection->Write(NoOutputPageHead, sizeof NoOutputPageHead - 1, &error);
    connection->Write(message, static_cast<int>(std::strlen(message)), &error);
}

void RequestHost::FlushErrors(int code)
{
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
