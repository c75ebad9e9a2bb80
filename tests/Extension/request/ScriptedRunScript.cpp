#include "ScriptedRunScript.h"

#include "Host/RunScript.h"

#include <windows.h>

ScriptedRun TheScript;

int RunScript(ClientConnection* connection, const char* scriptPath)
{
    ++TheScript.calls;
    TheScript.scriptPath = scriptPath ? scriptPath : "";
    HANDLE token = nullptr;
    TheScript.impersonating = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) != FALSE;
    if (token)
        CloseHandle(token);
    return TheScript.script ? TheScript.script(connection) : 0;
}

// The request entry's tests run no Perl: there are no warm interpreters.
void WarmInterpreters::Start() {}
