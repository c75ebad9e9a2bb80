// Runs one request's script in a fresh interpreter of its own.
#include "RunScript.h"

#include "ExtensionSettings.h"
#include "RequestHost.h"
#include "WarmInterpreters.h"

#include "ClientConnection.h"
#include "ModulePath.h"

#include <cstdio>

namespace {

const char InternalErrorFormat[] = "INTERNAL ERROR: %s\n";
const char CreateFailed[] = "PerlCreate failed!!!!";
const char NoInterpreter[] =
    "No interpreter could be made for the script (the process has no memory for one now); "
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

} // namespace

const char* const HostEnvironmentEntries[] = {"PerlHost=Tobrin", "PerlXS=Tobrin", nullptr};

void AppendParseFailed(RequestHost& host)
{
    // An overflow or a fault while compiling has a message of its own.
    if (host.Abandoned())
        return;
    AppendInternalError(host, ParseFailed);
}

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


int RunScript(ClientConnection* connection, const char* scriptPath)
{
    if (WarmInterpreters::Active())
        return RunScriptInClone(connection, scriptPath);
    return RunScriptFresh(connection, scriptPath);
}

int RunScriptFresh(ClientConnection* connection, const char* scriptPath)
{
    // The program name is the module path; the host parses a copy of it.
    char* arguments[] = {ModulePath, const_cast<char*>(scriptPath), nullptr};
    RequestHost host(connection, scriptPath);
    int result = 1;
    bool ran = false;

    host.SetTimeLimit(ExtensionSettings.ScriptTimeLimit);
    if (!host.PerlCreate()) {
        AppendInternalError(host, CreateFailed);
        host.AppendError(NoInterpreter);
        result = InterpreterUnavailable;
    } else {
        if (scriptPath && scriptPath[0]) {
            host.EnterScriptDirectory();
            int parsed = host.PerlParse(2, arguments, HostEnvironmentEntries);
            if (host.TimedOut()) {
                // Stopped while compiling (a BEGIN block): reported below.
            } else if (parsed == 0) {
                result = host.PerlRun();
                ran = true;
            } else if (parsed > 0) {
                // Perl's diagnostics are in the error text already.
                result = -1;
            } else {
                AppendParseFailed(host);
                result = parsed;
            }
        }
        host.PerlDestroy();
    }
    return FinishRun(host, connection, scriptPath, ran, result);
}
