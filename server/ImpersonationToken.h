// The token handed out by HSE_REQ_GET_IMPERSONATION_TOKEN: an impersonation
// token of the server's own identity, duplicated once from the process
// token, owned and closed by the server.
#pragma once

#include "Platform.h"

class ImpersonationToken {
public:
    ImpersonationToken() = default;
    ~ImpersonationToken();
    ImpersonationToken(const ImpersonationToken&) = delete;
    ImpersonationToken& operator=(const ImpersonationToken&) = delete;

    // False (with the reason logged) when the process token cannot be
    // duplicated; the request is then refused.
    bool Create();
    HANDLE Handle() const { return token; }

private:
    HANDLE token = nullptr;
};
