// One request's script in a warm interpreter: a clone of the parent, bound to
// the request, the script compiled in it as its main program and run, the
// response completed, and the clone handed to the helpers for destruction.
//
// The steps and their outcomes are those of a fresh interpreter
// (RunScript.cpp), with two differences in when things happen: END blocks
// run at the end of the run rather than in the destruction (so their output
// is part of the response), and the destruction comes after the response.
// A clone whose script did not compile, sent nothing, ran out of time or
// stack, or ran as the client (EnableImpersonate), is destroyed before the
// request returns, as a fresh one is: its destruction may run the script's
// own code, and decide the request's status.
#include "RunScript.h"
#include "WarmInterpreters.h"

#include "ClientConnection.h"
#include "ExtensionSettings.h"
#include "PerlEntryPoints.h"

namespace {

// Perl's exit flag that makes perl_destruct run the script's END blocks.
const U8 DestructEndFlag = 1;

} // namespace

int RunScriptInClone(ClientConnection* connection, const char* scriptPath)
{
    WarmClone* clone = WarmInterpreters::Take();
    if (!clone)
        return RunScriptFresh(connection, scriptPath);
    RequestHost& host = clone->host;
    host.BindRequest(connection, scriptPath);
    if (!scriptPath && connection)
        host.AppendError("No script was supplied to Tobrin.dll\n");
    host.SetTimeLimit(ExtensionSettings.ScriptTimeLimit);

    int result = 1;
    bool ran = false;
    if (scriptPath && scriptPath[0]) {
        host.EnterScriptDirectory();
        int parsed = host.PerlParseClone(scriptPath, HostEnvironmentEntries);
        if (host.TimedOut()) {
            // Stopped while compiling (a BEGIN block): reported by FinishRun.
        } else if (parsed == 0) {
            *PerlEntryPoints.Perl_Iexit_flags_ptr(host.interpreter) &= static_cast<U8>(~DestructEndFlag);
            result = host.PerlRun();
            ran = true;
            if (!host.Abandoned())
                host.PerlFinishClone();
        } else if (parsed > 0) {
            result = -1;
        } else {
            AppendParseFailed(host);
            result = parsed;
        }
    }
    // A script that sent nothing yet may still fail in its destruction, and
    // its request with it: that destruction comes first, as in a fresh one.
    bool destroyLater = ran && host.OutputProduced() && !host.Abandoned() && !host.TimedOut() &&
                        !ExtensionSettings.EnableImpersonate;
    if (!destroyLater)
        host.PerlDestroy();
    result = FinishRun(host, connection, scriptPath, ran, result);

    if (destroyLater) {
        clone->scriptPath = scriptPath;
        WarmInterpreters::Retire(clone);
    } else {
        delete clone;
    }
    return result;
}
