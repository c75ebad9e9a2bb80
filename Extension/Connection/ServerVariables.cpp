// Server variables for the script: six answered from the request record, the
// rest asked of the server, and request headers ("HTTP_" names) that the
// server does not answer by name looked up in its "ALL_HTTP" list.
//
// PATH_INFO and PATH_TRANSLATED are answered as CGI defines them: the part
// of the URL path after the script's own name, and that part mapped under
// the site's root (absent when there is none). A server may hand an
// extension the whole URL path as its path info (as Windows web servers do,
// and as the extension's own mapping of the script file reads it); its
// SCRIPT_NAME is then cut from the front. Path info in the CGI form already
// is taken as it is.
#include "IsapiConnection.h"

#include <cstdio>
#include <cstring>

namespace {

// The value of one of the four names answered from the request record, or
// null for any other name. `number` holds the text of CONTENT_LENGTH.
const char* RecordValue(const EXTENSION_CONTROL_BLOCK& record, const char* name, char* number, size_t numberSize)
{
    const char* value = nullptr;
    bool known = true;
    if (std::strcmp(name, "CONTENT_LENGTH") == 0) {
        std::snprintf(number, numberSize, "%d", static_cast<int>(record.cbTotalBytes));
        value = number;
    } else if (std::strcmp(name, "CONTENT_TYPE") == 0) {
        value = record.lpszContentType;
    } else if (std::strcmp(name, "QUERY_STRING") == 0) {
        value = record.lpszQueryString;
    } else if (std::strcmp(name, "REQUEST_METHOD") == 0) {
        value = record.lpszMethod;
    } else {
        known = false;
    }
    if (known && !value)
        value = ""; // an absent member reads as an empty value
    return value;
}

int CopyValue(const char* value, char* buffer, DWORD* size)
{
    size_t needed = std::strlen(value) + 1;
    if (needed > *size) {
        *size = static_cast<DWORD>(needed);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(buffer, value, needed);
    return 1;
}

// Finds the line of `list` that starts with `name` followed by a colon and
// returns the start of its value; null when no line does. A name that only
// appears inside a longer header name (HTTP_X_HTTP_HOST for HTTP_HOST) never
// matches.
const char* FindHeaderValue(const char* list, size_t listLength, const char* name, size_t* valueLength)
{
    size_t nameLength = std::strlen(name);
    const char* end = list + listLength;
    for (const char* line = list; line < end;) {
        const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', end - line));
        if (!lineEnd)
            lineEnd = end;
        if (static_cast<size_t>(lineEnd - line) > nameLength && std::memcmp(line, name, nameLength) == 0 &&
            line[nameLength] == ':') {
            const char* value = line + nameLength + 1;
            *valueLength = lineEnd - value;
            return value;
        }
        line = lineEnd + 1;
    }
    return nullptr;
}

// Whether `path` begins with the whole path segments of `prefix` (letters
// in any case, as Windows names files).
bool StartsWithSegments(const char* path, const char* prefix)
{
    size_t length = std::strlen(prefix);
    if (length == 0 || _strnicmp(path, prefix, length) != 0)
        return false;
    return path[length] == '\0' || path[length] == '/' || prefix[length - 1] == '/';
}

} // namespace

void IsapiConnection::FindCgiPaths()
{
    if (cgiPathsFound)
        return;
    cgiPathsFound = true;
    EXTENSION_CONTROL_BLOCK* record = requestRecord;
    cgiPathInfo = record->lpszPathInfo ? record->lpszPathInfo : "";
    char text[MAX_PATH * 4];
    DWORD size = sizeof text;
    if (record->GetServerVariable(record->ConnID, const_cast<LPSTR>("SCRIPT_NAME"), text, &size)) {
        text[sizeof text - 1] = '\0';
        if (StartsWithSegments(cgiPathInfo.c_str(), text))
            cgiPathInfo.erase(0, std::strlen(text));
    }
    cgiPathTranslated.clear();
    if (cgiPathInfo.empty() || cgiPathInfo.size() >= sizeof text)
        return;
    std::memcpy(text, cgiPathInfo.c_str(), cgiPathInfo.size() + 1);
    size = sizeof text;
    DWORD dataType = 0;
    if (record->ServerSupportFunction(record->ConnID, HSE_REQ_MAP_URL_TO_PATH, text, &size, &dataType)) {
        text[sizeof text - 1] = '\0';
        cgiPathTranslated = text;
    }
}

int IsapiConnection::GetServerVariable(const char* name, char* buffer, DWORD* size)
{
    EXTENSION_CONTROL_BLOCK* record = requestRecord;
    char number[16];
    if (const char* value = RecordValue(*record, name, number, sizeof number))
        return CopyValue(value, buffer, size);
    if (std::strcmp(name, "PATH_INFO") == 0) {
        FindCgiPaths();
        return CopyValue(cgiPathInfo.c_str(), buffer, size);
    }
    if (std::strcmp(name, "PATH_TRANSLATED") == 0) {
        FindCgiPaths();
        if (cgiPathTranslated.empty()) {
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
        }
        return CopyValue(cgiPathTranslated.c_str(), buffer, size);
    }

    DWORD capacity = *size;
    LPSTR serverName = const_cast<LPSTR>(name);
    BOOL answer = record->GetServerVariable(record->ConnID, serverName, buffer, size);
    if (answer)
        return answer;
    if (std::strncmp(name, "HTTP_", 5) != 0)
        return 0;

    *size = capacity;
    answer = record->GetServerVariable(record->ConnID, const_cast<LPSTR>("ALL_HTTP"), buffer, size);
    if (!answer || capacity == 0)
        return 0;

    // Look only at what the buffer holds, whatever size the server reports.
    size_t listLength = strnlen(buffer, capacity);
    if (listLength == capacity)
        --listLength;
    size_t valueLength = 0;
    const char* value = FindHeaderValue(buffer, listLength, name, &valueLength);
    if (!value) {
        *size = 0;
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    std::memmove(buffer, value, valueLength);
    buffer[valueLength] = '\0';
    *size = static_cast<DWORD>(valueLength + 1);
    return answer;
}
