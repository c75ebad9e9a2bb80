// Environment lookups: a name that the interpreter's own environment does not
// hold is asked of the request's server variables, so that a script reads its
// CGI variables (REQUEST_METHOD, QUERY_STRING, HTTP_HOST, ...) as %ENV. A
// child process (system, backticks, pipes) gets them in its environment, as
// a CGI script's children do, behind what the script set in %ENV.
//
// This Perl fetches %ENV entries it lacks on demand through pGetenv_len, so
// both entries lead here. The answer lives in one buffer per interpreter,
// from the interpreter's allocator: each value answered from the server
// overwrites the previous one.
#include "ExtHost.h"

#include "PerlEntryPoints.h"
#include "ClientConnection.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const DWORD FirstValueBufferSize = 2048;

// The CGI variables a child gets, besides one HTTP_ variable per request
// header (from ALL_HTTP).
const char* const ChildCgiVariables[] = {
    "AUTH_TYPE", "CONTENT_LENGTH", "CONTENT_TYPE", "GATEWAY_INTERFACE", "HTTPS", "PATH_INFO",
    "PATH_TRANSLATED", "QUERY_STRING", "REMOTE_ADDR", "REMOTE_HOST", "REMOTE_PORT", "REMOTE_USER",
    "REQUEST_METHOD", "SCRIPT_NAME", "SERVER_NAME", "SERVER_PORT", "SERVER_PROTOCOL", "SERVER_SOFTWARE",
};

// A server variable's whole value; false when the server has none.
bool AskServer(ClientConnection* connection, const char* name, std::string* value)
{
    std::string buffer(FirstValueBufferSize, '\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(buffer.size());
        if (connection->GetServerVariable(name, &buffer[0], &size)) {
            buffer[buffer.size() - 1] = '\0';
            *value = buffer.c_str();
            return true;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size <= buffer.size())
            return false;
        buffer.assign(size, '\0');
    }
}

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

// The child's environment block: Perl's (the process's environment with the
// script's own settings over it), then each CGI variable the block does not
// name. The block is the host's own, from the C runtime's heap.
void* ExtHost::GetChildenv()
{
    char* block = static_cast<char*>(defaultEnv->pGetChildenv(defaultEnv));
    if (!connection)
        return block;
    std::string entries;
    for (const char* entry = block; entry && *entry; entry += std::strlen(entry) + 1)
        entries.append(entry, std::strlen(entry) + 1);
    defaultEnv->pFreeChildenv(defaultEnv, block);

    auto add = [&](const std::string& name, const std::string& value) {
        if (name.empty() || defaultEnv->pGetenv(defaultEnv, name.c_str()))
            return;    // the script's own value (or the process's) stays
        entries += name + "=" + value;
        entries += '\0';
    };
    std::string value;
    for (const char* name : ChildCgiVariables) {
        if (AskServer(connection, name, &value))
            add(name, value);
    }
    // "HTTP_NAME:value" lines, one per request header.
    if (AskServer(connection, "ALL_HTTP", &value)) {
        size_t start = 0;
        while (start < value.size()) {
            size_t end = value.find('\n', start);
            if (end == std::string::npos)
                end = value.size();
            std::string line = value.substr(start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            size_t colon = line.find(':');
            if (colon != std::string::npos && line.compare(0, 5, "HTTP_") == 0)
                add(line.substr(0, colon), line.substr(colon + 1));
            start = end + 1;
        }
    }
    entries += '\0';
    if (entries.size() == 1)
        entries += '\0';     // an empty block still ends with two NULs
    char* own = static_cast<char*>(std::malloc(entries.size()));
    if (own)
        std::memcpy(own, entries.data(), entries.size());
    return own;
}

void ExtHost::FreeChildenv(void* childEnv)
{
    if (!connection) {
        defaultEnv->pFreeChildenv(defaultEnv, childEnv);
        return;
    }
    std::free(childEnv);
}
