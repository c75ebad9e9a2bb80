// Entry points the extension calls back through its EXTENSION_CONTROL_BLOCK.
// Each finds its request by ConnID and refuses an unknown one.
#include "IsapiCallbacks.h"

#include "IsapiRequest.h"

namespace {

IsapiRequest* RequestOf(HCONN id) {
    IsapiRequest* r = IsapiRequest::FromConnID(id);
    if (!r) SetLastError(ERROR_INVALID_PARAMETER);
    return r;
}

BOOL WINAPI GetServerVariableCallback(HCONN id, LPSTR name, LPVOID buffer, LPDWORD size) {
    IsapiRequest* r = RequestOf(id);
    return r ? r->GetVariable(name, buffer, size) : FALSE;
}

BOOL WINAPI WriteClientCallback(HCONN id, LPVOID buffer, LPDWORD size, DWORD flags) {
    IsapiRequest* r = RequestOf(id);
    return r ? r->Write(buffer, size, flags) : FALSE;
}

BOOL WINAPI ReadClientCallback(HCONN id, LPVOID buffer, LPDWORD size) {
    IsapiRequest* r = RequestOf(id);
    return r ? r->Read(buffer, size) : FALSE;
}

BOOL WINAPI ServerSupportFunctionCallback(HCONN id, DWORD request, LPVOID buffer, LPDWORD size, LPDWORD dataType) {
    IsapiRequest* r = RequestOf(id);
    return r ? r->SupportFunction(request, buffer, size, dataType) : FALSE;
}

}  // namespace

void InstallIsapiCallbacks(EXTENSION_CONTROL_BLOCK& ecb) {
    ecb.GetServerVariable = GetServerVariableCallback;
    ecb.WriteClient = WriteClientCallback;
    ecb.ReadClient = ReadClientCallback;
    ecb.ServerSupportFunction = ServerSupportFunctionCallback;
}
