// The script's environment. When a script starts, its %ENV holds the
// request's CGI variables (REQUEST_METHOD, QUERY_STRING, PATH_INFO, one
// HTTP_ variable per request header, ...) beside the server process's own
// environment less any name of a request variable, as a CGI program's
// environment does: a request variable is answered from the request only,
// never from the process (a server started with REMOTE_USER=admin in its
// environment must not hand every script that name). What a script sets or
// deletes changes its own environment (ScriptEnvironment) and no other's;
// its children (system, backticks, pipes) get that environment.
//
// This Perl fetches %ENV entries it lacks on demand through pGetenv_len:
// a name the environment does not hold, and that is none of the request
// variables %ENV starts with, is asked of the server's variables, so an
// uncommon one (ALL_RAW, UNENCODED_URL) still answers by name. The answer
// lives in one buffer per interpreter (ServerValueBuffer.h): each value
// answered from the server overwrites the previous one.
#include "ExtHost.h"

#include "PerlEntryPoints.h"
#include "ClientConnection.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const DWORD FirstValueBufferSize = 2048;

// The request variables asked of the server when a script starts, besides
// one HTTP_ variable per request header (from ALL_HTTP).
const char* const RequestVariables[] = {
    "AUTH_TYPE",   "CONTENT_LENGTH",  "CONTENT_TYPE",   "DOCUMENT_ROOT",   "GATEWAY_INTERFACE", "HTTPS",
    "PATH_INFO",   "PATH_TRANSLATED", "QUERY_STRING",   "REMOTE_ADDR",     "REMOTE_HOST",       "REMOTE_PORT",
    "REMOTE_USER", "REQUEST_METHOD",  "REQUEST_SCHEME", "REQUEST_URI",     "SCRIPT_FILENAME",   "SCRIPT_NAME",
    "SERVER_ADDR", "SERVER_NAME",     "SERVER_PORT",    "SERVER_PROTOCOL", "SERVER_SOFTWARE",
};

// A request variable that a request's proxy header would give; scripts and
// their children read it as their proxy setting, which a client must not
// choose.
const char ProxyVariable[] = "HTTP_PROXY";

bool HasPrefix(const char* name, size_t length, const char* prefix)
{
    size_t prefixLength = std::strlen(prefix);
    return length >= prefixLength && _strnicmp(name, prefix, prefixLength) == 0;
}

bool SameName(const char* name, size_t length, const char* other)
{
    return std::strlen(other) == length && _strnicmp(name, other, length) == 0;
}

// Whether %ENV started with this name's value from the request, if the
// request had one: one of the list, or a header's HTTP_ name.
bool AskedAtStart(const char* name, size_t length)
{
    if (HasPrefix(name, length, "HTTP_"))
        return true;
    for (const char* variable : RequestVariables) {
        if (SameName(name, length, variable))
            return true;
    }
    return false;
}

// A name that is the request's to answer: never taken from the server
// process's environment.
bool IsRequestName(const char* name, size_t length)
{
    return AskedAtStart(name, length) || HasPrefix(name, length, "SERVER_") || HasPrefix(name, length, "REMOTE_");
}

// A server variable's whole value into `value`; false when the server has
// none. `buffer` is reused from call to call.
bool AskServer(ClientConnection* connection, const char* name, std::string& buffer, std::string& value)
{
    if (buffer.size() < FirstValueBufferSize)
        buffer.assign(FirstValueBufferSize, '\0');
    for (;;) {
        DWORD size = static_cast<DWORD>(buffer.size());
        if (connection->GetServerVariable(name, &buffer[0], &size)) {
            buffer[buffer.size() - 1] = '\0';
            value.assign(buffer.c_str());
            return true;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size <= buffer.size())
            return false;
        buffer.assign(size, '\0');
    }
}

// Whether `entry` (NAME=value) is of the name `name`.
bool NameOf(const char* entry, const char* name)
{
    const char* equals = std::strchr(entry, '=');
    return equals && SameName(entry, static_cast<size_t>(equals - entry), name);
}

} // namespace

void ExtHost::SeedEnvironment(const char* const* hostEntries)
{
    environment.Clear();
    // The process's own environment, less the request's names. Entries
    // without a name ("=C:=C:\dir", a drive's current folder) are not
    // environment variables for Perl either.
    for (char** entry = _environ; entry && *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (!equals || equals == *entry)
            continue;
        size_t nameLength = static_cast<size_t>(equals - *entry);
        if (!IsRequestName(*entry, nameLength))
            environment.Set(*entry, nameLength, equals + 1, std::strlen(equals + 1));
    }
    for (const char* const* entry = hostEntries; entry && *entry; ++entry)
        environment.Put(*entry);
    if (connection) {
        std::string buffer, value;
        for (const char* name : RequestVariables) {
            if (AskServer(connection, name, buffer, value))
                environment.Set(name, std::strlen(name), value.data(), value.size());
        }
        // "HTTP_NAME:value" lines, one per request header.
        if (AskServer(connection, "ALL_HTTP", buffer, value)) {
            size_t start = 0;
            while (start < value.size()) {
                size_t end = value.find('\n', start);
                if (end == std::string::npos)
                    end = value.size();
                size_t lineEnd = end > start && value[end - 1] == '\r' ? end - 1 : end;
                size_t colon = value.find(':', start);
                if (colon != std::string::npos && colon < lineEnd) {
                    const char* name = value.data() + start;
                    size_t nameLength = colon - start;
                    if (HasPrefix(name, nameLength, "HTTP_") && !SameName(name, nameLength, ProxyVariable))
                        environment.Set(name, nameLength, value.data() + colon + 1, lineEnd - colon - 1);
                }
                start = end + 1;
            }
        }
    }
    environmentSeed.Start(environment.Entries());
}

char* ExtHost::Getenv(const char* name)
{
    // Before the script's environment exists (the interpreter's own
    // construction), Perl's environment answers.
    if (!environmentSeed.Seeded())
        return defaultEnv->pGetenv(defaultEnv, name);
    // While Perl fills %ENV from the entries it was given, it asks whether
    // each entry's name is there already, to spot a name given twice (and
    // then write every such name back again); no name is given twice.
    if (FillingEnv() && NameOf(environmentSeed.Expected(), name))
        return nullptr;
    if (const char* value = environment.Find(name))
        return const_cast<char*>(value);
    // A request variable the request did not have or the script deleted
    // stays absent; so does every name without a request to ask.
    if (!connection || AskedAtStart(name, std::strlen(name)))
        return nullptr;
    return serverValue.Fetch(*connection, name);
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

// Perl writes each entry of the environment it was given back through
// putenv while it fills %ENV from them (it does so for any environment but
// the process's own); those are the script's environment already. Every
// other entry is the script's own setting ("NAME=" deletes, as on Windows).
int ExtHost::Putenv(const char* entry)
{
    if (!environmentSeed.Seeded())
        return defaultEnv->pPutenv(defaultEnv, entry);
    if (FillingEnv() && std::strcmp(entry, environmentSeed.Expected()) == 0) {
        environmentSeed.Advance();
        return 0;
    }
    environmentSeed.EndFilling();
    environment.Put(entry);
    return 0;
}

// `%ENV = ()` and `local %ENV`: the script's environment is emptied.
void ExtHost::Clearenv()
{
    if (!environmentSeed.Seeded()) {
        defaultEnv->pClearenv(defaultEnv);
        return;
    }
    environmentSeed.EndFilling();
    environment.Clear();
}

// The child's environment block: the current folders of the drives (the
// "=C:=..." entries Perl's own block starts with), then the script's
// environment. The block is the host's own, from the C runtime's heap.
void* ExtHost::GetChildenv()
{
    if (!environmentSeed.Seeded())
        return defaultEnv->pGetChildenv(defaultEnv);
    std::string block;
    if (char* perlBlock = static_cast<char*>(defaultEnv->pGetChildenv(defaultEnv))) {
        for (const char* entry = perlBlock; *entry == '='; entry += std::strlen(entry) + 1)
            block.append(entry, std::strlen(entry) + 1);
        defaultEnv->pFreeChildenv(defaultEnv, perlBlock);
    }
    environment.AppendTo(block);
    block += '\0';
    if (block.size() == 1)
        block += '\0'; // an empty block still ends with two NULs
    char* own = static_cast<char*>(std::malloc(block.size()));
    if (own)
        std::memcpy(own, block.data(), block.size());
    return own;
}

void ExtHost::FreeChildenv(void* childEnv)
{
    if (!environmentSeed.Seeded()) {
        defaultEnv->pFreeChildenv(defaultEnv, childEnv);
        return;
    }
    std::free(childEnv);
}
