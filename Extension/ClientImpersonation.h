// Running the script as the client: the request's thread takes the token the
// server gives for the request and reverts when the scope ends.
#pragma once

#include <windows.h>
#include <httpext.h>

class ClientImpersonation {
public:
    ClientImpersonation() = default;
    ~ClientImpersonation() { End(); }
    ClientImpersonation(const ClientImpersonation&) = delete;
    ClientImpersonation& operator=(const ClientImpersonation&) = delete;

    // Asks the server for the client's token and impersonates it. False, with
    // the reason in failureText and the system's error code in failureCode,
    // when the server refuses the token or the impersonation fails.
    bool Begin(EXTENSION_CONTROL_BLOCK* record);
    // Reverts to the thread's own identity when impersonating.
    void End();

    const char* failureText = nullptr;
    DWORD failureCode = 0;

private:
    bool impersonating = false;
};
