// The two exports the web server calls: the version query, and the entry of
// every request routed to the extension, which maps the URL to a script file,
// runs it and turns the outcome into the result the server expects.
#include "ClientImpersonation.h"
#include "Connection/IsapiConnection.h"
#include "ErrorLog.h"
#include "ExtensionSettings.h"
#include "Host/RunScript.h"
#include "PathText.h"
#include "ScriptPath.h"

#include <cstdio>
#include <cstring>

namespace {

const size_t PathBufferSize = 261;

enum class ScriptLookup {
    Found,    // scriptPath names the script's file (which may not exist)
    Unmapped, // the server could not map the path or name the script
    Uncut,    // the mapped path holds no component named like the script
};

// Maps the request's path info to the physical path of its script, cut
// right after the script's file name. A path that cannot be cut there names
// some other file, which must never run as the script.
ScriptLookup FindScriptPath(EXTENSION_CONTROL_BLOCK* record, char* scriptPath)
{
    std::snprintf(scriptPath, PathBufferSize, "%s", record->lpszPathInfo);
    DWORD size = PathBufferSize;
    DWORD dataType = 0;
    if (!record->ServerSupportFunction(record->ConnID, HSE_REQ_MAP_URL_TO_PATH, scriptPath, &size, &dataType))
        return ScriptLookup::Unmapped;
    scriptPath[PathBufferSize - 1] = '\0';

    char scriptName[PathBufferSize];
    size = PathBufferSize;
    if (!record->GetServerVariable(record->ConnID, const_cast<LPSTR>("SCRIPT_NAME"), scriptName, &size))
        return ScriptLookup::Unmapped;
    scriptName[PathBufferSize - 1] = '\0';

    UseBackslashes(scriptPath);
    UseBackslashes(scriptName);
    return TrimScriptPath(scriptPath, scriptName) ? ScriptLookup::Found : ScriptLookup::Uncut;
}

} // namespace

extern "C" BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* info)
{
    info->dwExtensionVersion = MAKELONG(0, 4);
    std::snprintf(info->lpszExtensionDesc, sizeof info->lpszExtensionDesc, "%s", "Moradel");
    // Outside the loader's lock (unlike start-up), so the parent interpreter
    // can load its modules' libraries and the helpers can start.
    WarmInterpreters::Start();
    return TRUE;
}

extern "C" DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* record)
{
    IsapiConnection connection;
    record->dwHttpStatusCode = 200;

    // Without path info there is no script to find, whatever the method.
    if (!record->lpszPathInfo)
        return HSE_STATUS_ERROR;

    char scriptPath[PathBufferSize];
    ScriptLookup lookup = FindScriptPath(record, scriptPath);
    if (lookup == ScriptLookup::Unmapped)
        return HSE_STATUS_ERROR;
    connection.AttachRequest(record);

    if (lookup == ScriptLookup::Uncut) {
        char text[PathBufferSize + 128];
        std::snprintf(text, sizeof text, "The URL %s maps to a path without the script's file name; nothing was run.\n",
                      record->lpszPathInfo);
        ErrorLog::Append(text, scriptPath, -1);
        record->dwHttpStatusCode = 404;
        return HSE_STATUS_ERROR;
    }

    if (GetFileAttributesA(scriptPath) == INVALID_FILE_ATTRIBUTES) {
        record->dwHttpStatusCode = 404;
        return HSE_STATUS_ERROR;
    }

    int result;
    {
        // A script that should run as the client never runs under the
        // server's own identity instead.
        ClientImpersonation impersonation;
        if (ExtensionSettings.EnableImpersonate && !impersonation.Begin(record)) {
            ErrorLog::Append(impersonation.failureText, scriptPath, static_cast<int>(impersonation.failureCode));
            record->dwHttpStatusCode = 500;
            return HSE_STATUS_ERROR;
        }
        result = RunScript(&connection, scriptPath);
    }
    connection.SendHeldOutput();

    if (result == InterpreterUnavailable) {
        if (record->dwHttpStatusCode == 200)
            record->dwHttpStatusCode = 503;
        return HSE_STATUS_ERROR;
    }
    if (result < 0) {
        if (record->dwHttpStatusCode == 200)
            record->dwHttpStatusCode = 500;
        return HSE_STATUS_ERROR;
    }
    return record->dwHttpStatusCode == 200 ? HSE_STATUS_SUCCESS : HSE_STATUS_ERROR;
}
