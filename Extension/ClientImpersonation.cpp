// Running the script as the client.
#include "ClientImpersonation.h"

bool ClientImpersonation::Begin(EXTENSION_CONTROL_BLOCK* record)
{
    // The token stays the server's: it is never closed here.
    HANDLE token = nullptr;
    if (!record->ServerSupportFunction(record->ConnID, HSE_REQ_GET_IMPERSONATION_TOKEN, &token, nullptr, nullptr)) {
        failureCode = GetLastError();
        failureText = "The server gave no client token; the script was not run.\n";
        return false;
    }
    if (!ImpersonateLoggedOnUser(token)) {
        failureCode = GetLastError();
        failureText = "The client could not be impersonated; the script was not run.\n";
        return false;
    }
    impersonating = true;
    return true;
}

void ClientImpersonation::End()
{
    if (impersonating) {
        RevertToSelf();
        impersonating = false;
    }
}
