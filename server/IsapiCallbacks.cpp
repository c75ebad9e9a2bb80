// Entry points the extension calls back through its EXTENSION_CONTROL_BLOCK.
// Each finds its request by ConnID and refuses an unknown one. No C++
// exception may leave them into the extension's frames: an allocation that
// fails in the server's part of a call fails the call with
// ERROR_NOT_ENOUGH_MEMORY and abandons the request's response.
#include "IsapiCallbacks.h"

#include "IsapiRequest.h"

#include <new>

namespace {

IsapiRequest* RequestOf(HCONN id) {
    IsapiRequest* r = IsapiRequest::FromConnID(id);
    if (!r) SetLastError(ERROR_INVALID_PARAMETER);
    return r;
}

template <typename Call>
BOOL Guarded(HCONN id, const char* name, Call call) {
    IsapiRequest* r = RequestOf(id);
    if (!r) return FALSE;
    try {
        return call(*r);
    } catch (const std::bad_alloc&) {
        r->OutOfMemory(name);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

BOOL WINAPI GetServerVariableCallback(HCONN id, LPSTR name, LPVOID buffer, LPDWORD size) {
    return Guarded(id, "GetServerVariable", [&](IsapiRequest& r) { return r.GetVariable(name, buffer, size); });
}

BOOL WINAPI WriteClientCallback(HCONN id, LPVOID buffer, LPDWORD size, DWORD flags) {
    return Guarded(id, "WriteClient", [&](IsapiRequest& r) { return r.Write(buffer, size, flags); });
}

BOOL WINAPI ReadClientCallback(HCONN id, LPVOID buffer, LPDWORD size) {
    return Guarded(id, "ReadClient", [&](IsapiRequest& r) { return r.Read(buffer, size); });
}

BOOL WINAPI ServerSupportFunctionCallback(HCONN id, DWORD request, LPVOID buffer, LPDWORD size, LPDWORD dataType) {
    return Guarded(id, "ServerSupportFunction",
                   [&](IsapiRequest& r) { return r.SupportFunction(request, buffer, size, dataType); });
}

}  // namespace

void InstallIsapiCallbacks(EXTENSION_CONTROL_BLOCK& ecb) {
    ecb.GetServerVariable = GetServerVariableCallback;
    ecb.WriteClient = WriteClientCallback;
    ecb.ReadClient = ReadClientCallback;
    ecb.ServerSupportFunction = ServerSupportFunctionCallback;
}
