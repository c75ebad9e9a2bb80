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

// Maps the request's path info to the physical path of its script, cut
// right after the script's file name. False when the server cannot map the
// path or name the script.
bool FindScriptPath(EXTENSION_CONTROL_BLOCK* record, char* scriptPath)
{
    std::snprintf(scriptPath, PathBufferSize, "%s", record->lpszPathInfo);
    DWORD size = PathBufferSize;
    DWORD dataType = 0;
    if (!record->ServerSupportFunction(record->ConnID, HSE_REQ_MAP_URL_TO_PATH, scriptPath, &size, &dataType))
        return false;
    scriptPath[PathBufferSize - 1] = '\0';

    char scriptName[PathBufferSize];
    size = PathBufferSize;
    if (!record->GetServerVariable(record->ConnID, const_cast<LPSTR>("SCRIPT_NAME"), scriptName, &size))
        return false;
    scriptName[PathBufferSize - 1] = '\0';

    UseBackslashes(scriptPath);
    UseBackslashes(scriptName);
    TrimScriptPath(scriptPath, scriptName);
    return true;
}

} // namespace

extern "C" BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* info)
{
    info->dwExtensionVersion = MAKELONG(0, 4);
    std::snprintf(info->lpszExtensionDesc, sizeof info->lpszExtensionDesc, "%s", "Moradel");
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
    if (!FindScriptPath(record, scriptPath))
        return HSE_STATUS_ERROR;
    connection.AttachRequest(record);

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

    if (result < 0) {
        if (record->dwHttpStatusCode == 200)
            record->dwHttpStatusCode = 500;
        return HSE_STATUS_ERROR;
    }
    return record->dwHttpStatusCode == 200 ? HSE_STATUS_SUCCESS : HSE_STATUS_ERROR;
}
