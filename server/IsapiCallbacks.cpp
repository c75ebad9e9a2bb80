// Entry points the extension calls back through its EXTENSION_CONTROL_BLOCK.
// Each finds its request by ConnID in the table, holding it there for the
// call, and refuses an unknown one (or one whose request has ended). No C++
// exception may leave them into the extension's frames: an allocation that
// fails in the server's part of a call fails the call with
// ERROR_NOT_ENOUGH_MEMORY and abandons the request's response.
#include "IsapiCallbacks.h"

#include "IsapiRequest.h"
#include "IsapiRequestTable.h"

#include <new>

namespace {

// Runs `call` on the request behind `id` (noted as called back), held in
// the table meanwhile; FALSE with ERROR_INVALID_PARAMETER for an unknown
// ConnID. The thread's last error is the call's: the table's lock, taken
// again when the hold ends, may change it.
template <typename Call>
BOOL Guarded(HCONN id, const char* name, Call call)
{
    BOOL result = FALSE;
    DWORD error = ERROR_INVALID_PARAMETER;
    {
        IsapiRequestTable::Use use(id);
        if (IsapiRequest* r = use.Request()) {
            r->Called();
            try {
                result = call(*r);
                error = GetLastError();
            } catch (const std::bad_alloc&) {
                r->OutOfMemory(name);
                result = FALSE;
                error = ERROR_NOT_ENOUGH_MEMORY;
            }
        }
    }
    SetLastError(error);
    return result;
}

BOOL WINAPI GetServerVariableCallback(HCONN id, LPSTR name, LPVOID buffer, LPDWORD size)
{
    return Guarded(id, "GetServerVariable", [&](IsapiRequest& r) { return r.GetVariable(name, buffer, size); });
}

BOOL WINAPI WriteClientCallback(HCONN id, LPVOID buffer, LPDWORD size, DWORD flags)
{
    return Guarded(id, "WriteClient", [&](IsapiRequest& r) { return r.Write(buffer, size, flags); });
}

BOOL WINAPI ReadClientCallback(HCONN id, LPVOID buffer, LPDWORD size)
{
    return Guarded(id, "ReadClient", [&](IsapiRequest& r) { return r.Read(buffer, size); });
}

BOOL WINAPI ServerSupportFunctionCallback(HCONN id, DWORD request, LPVOID buffer, LPDWORD size, LPDWORD dataType)
{
    return Guarded(id, "ServerSupportFunction",
                   [&](IsapiRequest& r) { return r.SupportFunction(request, buffer, size, dataType); });
}

} // namespace

void InstallIsapiCallbacks(EXTENSION_CONTROL_BLOCK& ecb)
{
    ecb.GetServerVariable = GetServerVariableCallback;
    ecb.WriteClient = WriteClientCallback;
    ecb.ReadClient = ReadClientCallback;
    ecb.ServerSupportFunction = ServerSupportFunctionCallback;
}
