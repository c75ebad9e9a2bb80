/*
 * Gathers one request's error text and applies the script's error limit to it. AppendError adds
 * text uncounted, while AppendScriptError first cuts its piece to what the limit leaves. When the
 * held text must be emptied early, ErrorText calls LogSpilledText, which sends it to the error log
 * under the script's path. A host built before its request receives connection and path through
 * BindRequest or BeginRequest.
 */
#include "RequestHost.h"

#include "ErrorLog.h"
#include "ExtensionSettings.h"
#include "PerlContextScope.h"
#include "PerlEntryPoints.h"

#include <cstring>

namespace {

const char MissingScriptMessage[] = "No script was supplied to Tobrin.dll\n";

} // namespace

RequestHost::RequestHost(ClientConnection* connection, const char* scriptPath)
    : errorText(LogSpilledText, this),
      errorLimit(ScriptErrorLimitBytes()),
      errorTaken(0),
      errorDropped(0),
      outputProduced(0),
      scriptPath(nullptr)
{
    memoryLimit = ScriptMemoryLimitBytes();
    SetOpenFileLimit(ExtensionSettings.ScriptOpenFiles);
    if (!connection)
        return;
    this->connection = connection;
    if (scriptPath)
        this->scriptPath = scriptPath;
    else
        AppendError(MissingScriptMessage);
}

RequestHost::~RequestHost() = default;

void RequestHost::LogSpilledText(void* host, const char* text)
{
    ErrorLog::Append(text, static_cast<RequestHost*>(host)->scriptPath, -1);
}

void RequestHost::AppendError(const char* text)
{
    errorText.Append(text, std::strlen(text));
}

void RequestHost::AppendError(const char* text, int length)
{
    errorText.Append(text, length > 0 ? static_cast<size_t>(length) : 0);
}

void RequestHost::AppendScriptError(const char* text, int length)
{
    size_t wanted = length > 0 ? static_cast<size_t>(length) : 0;
    size_t taken = wanted;
    if (errorLimit != 0) {
        // With a limit of 16777216 bytes and 16777000 taken, a piece of 500 finds room for 216;
        // the other 284 are added to errorDropped.
        unsigned long long room = errorTaken < errorLimit ? errorLimit - errorTaken : 0;
        if (taken > room)
            taken = static_cast<size_t>(room);
        errorTaken += taken;
        errorDropped += wanted - taken;
    }
    // An empty piece still makes an (empty) error text.
    if (taken > 0 || wanted == 0)
        errorText.Append(text, taken);
}

void RequestHost::SetOutputProduced()
{
    outputProduced = 1;
}

void RequestHost::BindRequest(ClientConnection* connection, const char* scriptPath)
{
    // The counts belong to one request, so a new binding starts them again at zero.
    errorTaken = errorDropped = 0;
    this->connection = connection;
    this->scriptPath = scriptPath;
}

void RequestHost::BeginRequest(ClientConnection* connection, const char* scriptPath)
{
    BindRequest(connection, scriptPath);
    // As in the constructor, a host without a connection gets no message.
    if (connection && !scriptPath)
        AppendError(MissingScriptMessage);
}

void RequestHost::EnterScriptDirectory()
{
    PerlContextScope scope(interpreter);
    ChangeToScriptDirectory(scriptPath);
}
