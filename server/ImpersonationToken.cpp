// Duplicates the process token as an impersonation token.
#include "ImpersonationToken.h"

#include "Log.h"

bool ImpersonationToken::Create()
{
    HANDLE process = nullptr;
    char text[256];
    // DuplicateTokenEx needs TOKEN_DUPLICATE on the handle it copies from.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &process)) {
        LogWarn("cannot open the process token: %s", ErrorText(GetLastError(), text, sizeof text));
        return false;
    }
    BOOL ok = DuplicateTokenEx(process, TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, nullptr,
                               SecurityImpersonation, TokenImpersonation, &token);
    // Taken before CloseHandle, which may change the thread's last error.
    DWORD error = GetLastError();
    CloseHandle(process);
    if (!ok) {
        // Null marks that nothing is owned, so the destructor closes no handle after a failure.
        token = nullptr;
        LogWarn("cannot duplicate the process token: %s", ErrorText(error, text, sizeof text));
        return false;
    }
    return true;
}

ImpersonationToken::~ImpersonationToken()
{
    // Still null when Create() was not called or failed.
    if (token)
        CloseHandle(token);
}
