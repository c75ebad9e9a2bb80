// Runs one script in a fresh Perl interpreter with `connection` as its client.
#pragma once

class ClientConnection;

// Negative when the script could not be parsed or run; otherwise the
// script's exit status (0 or more), or 1 when nothing could be run.
// With warm interpreters active the script runs in a clone of their parent
// (WarmInterpreters.h), else in a fresh interpreter (RunScriptFresh).
int RunScript(ClientConnection* connection, const char* scriptPath);
// What RunScript answers when no interpreter could be made for the script
// (no memory for one now): the request is answered 503, the cause logged.
const int InterpreterUnavailable = -503;
int RunScriptFresh(ClientConnection* connection, const char* scriptPath);

class RequestHost;

// The steps both kinds of run share. FinishRun comes after the run (and
// after the destruction, when that came first): the messages of a script
// stopped for its time or its stack, the request's result, the no-output
// report, the response head and the error log; it answers the result.
// AppendStopMessages adds the messages of a script stopped for its time or
// its stack to the error text.
// The host's own environment entries every script starts with
// ("PerlHost=Tobrin", "PerlXS=Tobrin"), ending with a null entry.
extern const char* const HostEnvironmentEntries[];
void AppendParseFailed(RequestHost& host);
void AppendStopMessages(RequestHost& host, const char* scriptPath);
int FinishRun(RequestHost& host, ClientConnection* connection, const char* scriptPath, bool ran, int result);

// Sets up warm interpreters once, when PreloadModules names modules
// (WarmInterpreters.h); called when the server first queries the extension.
namespace WarmInterpreters {
void Start();
}
