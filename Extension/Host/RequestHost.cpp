#include "RequestHost.h"

#include "PerlContextScope.h"
#include "PerlEntryPoints.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const char MissingScriptMessage[] = "No script was supplied to Tobrin.dll\n";

} // namespace

RequestHost::RequestHost(ClientConnection* connection, const char* scriptPath)
    : errorText(nullptr), outputProduced(0), scriptPath(nullptr)
{
    if (!connection)
        return;
    this->connection = connection;
    if (scriptPath)
        this->scriptPath = scriptPath;
    else
        AppendError(MissingScriptMessage);
}

RequestHost::~RequestHost()
{
    std::free(errorText);
}

void RequestHost::AppendError(const char* text)
{
    AppendError(text, static_cast<int>(std::strlen(text)));
}

void RequestHost::AppendError(const char* text, int length)
{
    size_t pieceLength = length > 0 ? static_cast<size_t>(length) : 0;
    if (!errorText) {
        char* created = static_cast<char*>(std::malloc(pieceLength + 1));
        if (!created)
            return;
        std::memcpy(created, text, pieceLength);
        created[pieceLength] = '\0';
        errorText = created;
        return;
    }
    size_t existing = std::strlen(errorText);
    // An empty text so far has nothing to be separated from.
    size_t separator = existing > 0 && errorText[existing - 1] != '\n' ? 1 : 0;
    if (pieceLength > SIZE_MAX - existing - separator - 1)
        return;
    char* grown = static_cast<char*>(std::realloc(errorText, existing + separator + pieceLength + 1));
    if (!grown)
        return;
    if (separator)
        grown[existing] = '\n';
    std::memcpy(grown + existing + separator, text, pieceLength);
    grown[existing + separator + pieceLength] = '\0';
    errorText = grown;
}

void RequestHost::SetOutputProduced()
{
    outputProduced = 1;
}

void RequestHost::EnterScriptDirectory()
{
    PerlContextScope scope(interpreter);
    ChangeToScriptDirectory(scriptPath);
}
