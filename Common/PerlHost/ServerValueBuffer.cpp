#include "ServerValueBuffer.h"

#include "ClientConnection.h"
#include "PerlEntryPoints.h"

namespace {

const DWORD FirstSize = 2048;

} // namespace

char* ServerValueBuffer::Fetch(ClientConnection& connection, const char* name)
{
    if (!value) {
        size = FirstSize;
        value = static_cast<char*>(PerlEntryPoints.Perl_safesysmalloc(size));
    }
    while (value) {
        DWORD asked = size;
        if (connection.GetServerVariable(name, value, &asked))
            return value;
        DWORD error = GetLastError();
        // Only a strictly larger need is worth another query, so a server
        // that keeps asking for the same size cannot make this loop.
        if (asked <= size || error != ERROR_INSUFFICIENT_BUFFER)
            return nullptr;
        size = asked;
        value = static_cast<char*>(PerlEntryPoints.Perl_safesysrealloc(value, size));
    }
    return nullptr;
}
