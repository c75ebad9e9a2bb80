// The run of one request's script, whatever the mode: the interpreter is
// made (fresh, or as a clone of the warm parent: the one step that differs),
// the script compiled in it and run, the request finished, and the
// interpreter destroyed, before the request returns or, for a clone whose
// request has answered, later by a helper (WarmPool.cpp).
//
// A clone's END blocks run at the end of its run rather than in its
// destruction (so their output is part of the response). A clone whose script
// did not compile, sent nothing, ran out of time or stack, or ran as the
// client (EnableImpersonate), is destroyed before the request returns, as a
// fresh one is: its destruction may run the script's own code, and decide
// the request's status.
#include "RunScript.h"

#include "ExtensionSettings.h"
#include "RequestHost.h"
#include "RequestInterpreter.h"
#include "WarmInterpreters.h"

#include "ClientConnection.h"
#include "ModulePath.h"

#include <cstdio>

namespace {

const char InternalErrorFormat[] = "INTERNAL ERROR: %s\n";
const char CreateFailed[] = "PerlCreate failed!!!!";
const char NoInterpreter[] = "No interpreter could be made for the script (the process has no memory for one now); "
                             "the request was answered 503 Service Unavailable\n";
const char ParseFailed[] = "PerlParse did not exit clean!!!!";
const char OutOfTimeFormat[] = "'%s' ran out of time: stopped after the ScriptTimeLimit of %lu seconds\n";
const char StackOverflowed[] =
    "Stack overflow: the script went deeper than its thread's stack allows (a C-level recursion "
    "such as a deeply nested structure) and was stopped\n";
const char FaultFormat[] =
    "%s: the script was stopped there and its interpreter released without running more of its code\n";
const size_t MessageBufferSize = 512;
const int NoErrorCode = -1;

void AppendInternalError(RequestHost& host, const char* what)
{
    char message[MessageBufferSize];
    std::snprintf(message, sizeof message, InternalErrorFormat, what);
    host.AppendError(message);
}

void AppendParseFailed(RequestHost& host)
{
    // An overflow or a fault while compiling has a message of its own.
    if (host.Abandoned())
        return;
    AppendInternalError(host, ParseFailed);
}

int FinishRun(RequestHost& host, ClientConnection* connection, const char* scriptPath, bool ran, int result)
{
    AppendStopMessages(host, scriptPath);
    // Stopped for its time, its stack or a fault (also in END blocks or
    // destructors, after a run that went well): output sent already stands;
    // otherwise the server answers 500.
    if ((host.TimedOut() || host.Abandoned()) && !host.OutputProduced())
        result = -1;
    // A script that ended in failure (die, or any other end with a non-zero
    // status) and sent nothing, not even what its buffers flushed at the end,
    // has failed the request: the server answers it with an error status.
    if (ran && result != 0 && !host.OutputProduced())
        result = -1;

    host.ReportNoOutput(result < 0);
    // The head goes out now, so that a script output that is no CGI response
    // is logged with the script's own error text.
    if (connection) {
        connection->SendHeaders();
        if (const char* problem = connection->HeadProblem())
            host.AppendError(problem);
    }
    host.FlushErrors(NoErrorCode);
    return result;
}

// The request's interpreter, made one way or the other: a clone of the warm
// parent when warm interpreters are on and a clone can be had, else a fresh
// one. Its host is bound to the request; a fresh interpreter whose creation
// failed has none (and says so in the error text: the request is answered
// 503).
RequestInterpreterPtr MakeInterpreter(ClientConnection* connection, const char* scriptPath)
{
    RequestInterpreterPtr made;
    if (WarmInterpreters::Active() && (made = WarmInterpreters::Take())) {
        made->host.BeginRequest(connection, scriptPath);
        return made;
    }
    made.reset(new RequestInterpreter(RequestInterpreter::Kind::Fresh, connection, scriptPath));
    if (!made->host.PerlCreate()) {
        AppendInternalError(made->host, CreateFailed);
        made->host.AppendError(NoInterpreter);
    }
    return made;
}

} // namespace

const char* const HostEnvironmentEntries[] = {"PerlHost=Tobrin", "PerlXS=Tobrin", nullptr};

void AppendStopMessages(RequestHost& host, const char* scriptPath)
{
    if (host.StackOverflowed())
        host.AppendError(StackOverflowed);
    if (host.Faulted()) {
        char fault[MessageBufferSize];
        DescribeScriptFault(host.Fault(), fault, sizeof fault);
        char message[MessageBufferSize + 128];
        std::snprintf(message, sizeof message, FaultFormat, fault);
        host.AppendError(message);
    }
    if (host.TimedOut()) {
        char message[MessageBufferSize];
        std::snprintf(message, sizeof message, OutOfTimeFormat, scriptPath, ExtensionSettings.ScriptTimeLimit);
        host.AppendError(message);
    }
}

int RequestInterpreter::Parse(const char* path)
{
    if (Cloned())
        return host.PerlParseClone(path, HostEnvironmentEntries);
    // The program name is the module path; the host parses a copy of it.
    arguments[0] = ModulePath;
    arguments[1] = const_cast<char*>(path);
    arguments[2] = nullptr;
    return host.PerlParse(2, arguments, HostEnvironmentEntries);
}

int RequestInterpreter::Run()
{
    int result = host.PerlRun();
    if (Cloned() && !host.Abandoned())
        host.PerlFinishClone();
    return result;
}

int RunScript(ClientConnection* connection, const char* scriptPath)
{
    RequestInterpreterPtr made = MakeInterpreter(connection, scriptPath);
    RequestHost& host = made->host;
    int result = 1;
    bool ran = false;
    bool destroyLater = false;

    host.SetTimeLimit(ExtensionSettings.ScriptTimeLimit);
    if (host.interpreter) {
        if (scriptPath && scriptPath[0]) {
            host.EnterScriptDirectory();
            int parsed = made->Parse(scriptPath);
            if (host.TimedOut()) {
                // Stopped while compiling (a BEGIN block): reported below.
            } else if (parsed == 0) {
                result = made->Run();
                ran = true;
            } else if (parsed > 0) {
                // Perl's diagnostics are in the error text already.
                result = -1;
            } else {
                AppendParseFailed(host);
                result = parsed;
            }
        }
        // A clone's destruction waits for a helper once its response is
        // under way; one that sent nothing yet may still fail in its
        // destruction, and its request with it: that destruction comes
        // first, as a fresh one's always does.
        destroyLater = made->Cloned() && ran && host.OutputProduced() && !host.Abandoned() && !host.TimedOut() &&
                       !ExtensionSettings.EnableImpersonate;
        if (!destroyLater)
            host.PerlDestroy();
        else
            // The locale is the whole process's under Wine: "C" again before
            // the response ends, not when a helper destroys the clone, after
            // the next request may have started.
            ExtHost::RestoreLocale();
    } else {
        result = InterpreterUnavailable;
    }
    result = FinishRun(host, connection, scriptPath, ran, result);

    if (destroyLater) {
        made->scriptPath = scriptPath;
        WarmInterpreters::Retire(std::move(made));
    }
    return result;
}
