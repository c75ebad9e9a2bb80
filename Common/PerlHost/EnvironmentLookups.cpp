// Environment lookups: a name that the interpreter's own environment does not
// hold is asked of the request's server variables, so that a script reads its
// CGI variables (REQUEST_METHOD, QUERY_STRING, HTTP_HOST, ...) as %ENV.
//
// This Perl fetches %ENV entries it lacks on demand through pGetenv_len, so
// both entries lead here. The answer lives in one buffer per interpreter,
// from the interpreter's allocator: each value answered from the server
// overwrites the previous one.
#include "ExtHost.h"

#include "PerlEntryPoints.h"
#include "ClientConnection.h"

#include <cstring>

namespace {

const DWORD FirstValueBufferSize = 2048;

} // namespace

char* ExtHost::Getenv(const char* name)
{
    if (char* value = defaultEnv->pGetenv(defaultEnv, name))
        return value;
    if (!connection)
        return nullptr;
    if (!envValue) {
        envValueSize = FirstValueBufferSize;
        envValue = static_cast<char*>(PerlEntryPoints.Perl_safesysmalloc(envValueSize));
    }
    while (envValue) {
        DWORD size = envValueSize;
        if (connection->GetServerVariable(name, envValue, &size))
            return envValue;
        DWORD error = GetLastError();
        // Only a strictly larger need is worth another query, so a server
        // that keeps asking for the same size cannot make this loop.
        if (size <= envValueSize || error != ERROR_INSUFFICIENT_BUFFER)
            return nullptr;
        envValueSize = size;
        envValue = static_cast<char*>(PerlEntryPoints.Perl_safesysrealloc(envValue, envValueSize));
    }
    return nullptr;
}

// Perl's own pGetenv_len is never asked: the length comes from the host's
// lookup, through the operation list, so the server fallback applies.
char* ExtHost::GetenvLen(const char* name, unsigned long* length)
{
    *length = 0;
    char* value = Getenv(name);
    if (value)
        *length = std::strlen(value);
    return value;
}
