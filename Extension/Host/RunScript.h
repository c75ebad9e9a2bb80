// Runs one request's script in an interpreter of its own with `connection` as
// its client (RunScript.cpp holds the whole sequence).
#pragma once

class ClientConnection;

// Negative when the script could not be parsed or run; otherwise the
// script's exit status (0 or more), or 1 when nothing could be run.
// With warm interpreters active the script runs in a clone of their parent
// (WarmInterpreters.h), else (or when no clone can be made) in a fresh
// interpreter.
int RunScript(ClientConnection* connection, const char* scriptPath);
// What RunScript answers when no interpreter could be made for the script
// (no memory for one now): the request is answered 503, the cause logged.
const int InterpreterUnavailable = -503;

class RequestHost;

// The host's own environment entries every script starts with
// ("PerlHost=Tobrin", "PerlXS=Tobrin"), ending with a null entry.
extern const char* const HostEnvironmentEntries[];
// Adds the messages of a script stopped for its time, its stack or a fault
// to the error text (also for a clone destroyed after its response).
void AppendStopMessages(RequestHost& host, const char* scriptPath);

// Builds the parent of warm interpreters and starts the helpers, once per
// process, when PreloadModules names modules (WarmInterpreters.h); later
// calls do nothing. Called when the server first queries the extension.
// Never fails the extension: a refusal leaves every request to a fresh
// interpreter.
namespace WarmInterpreters {
void Start();
// Called by the module's shut-down: the process is ending without a return
// from main (its other threads, warm helpers among them, were ended, maybe
// holding a lock), so nothing waits for the helpers any more.
void AbandonHelpers();
} // namespace WarmInterpreters
