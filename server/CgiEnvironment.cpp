// The CGI meta-variables come from the same answers an extension's
// GetServerVariable gets, except PATH_INFO and PATH_TRANSLATED, which under
// CGI name only the path after the script.
#include "CgiEnvironment.h"

#include "Platform.h"
#include "UrlPath.h"

#include <cstdlib>

namespace {

const char* const requestVariables[] = {
    "AUTH_TYPE",      "CONTENT_LENGTH", "CONTENT_TYPE",    "DOCUMENT_ROOT",   "GATEWAY_INTERFACE",
    "QUERY_STRING",   "REMOTE_ADDR",    "REMOTE_HOST",     "REMOTE_PORT",     "REMOTE_USER",
    "REQUEST_METHOD", "REQUEST_SCHEME", "REQUEST_URI",     "SCRIPT_FILENAME", "SERVER_ADDR",
    "SERVER_NAME",    "SERVER_PORT",    "SERVER_PROTOCOL", "SERVER_SOFTWARE", "HTTPS",
};

// What a Windows program needs to start and to find its tools.
const char* const inheritedVariables[] = {
    "PATH", "PATHEXT", "SystemRoot", "SystemDrive", "windir", "COMSPEC", "TEMP", "TMP", "WINEPREFIX",
};

void Add(std::string& block, const std::string& name, const std::string& value)
{
    // A NUL would end the entry early and shift every later one.
    if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
        return;
    block += name;
    block += '=';
    block += value;
    block += '\0';
}

} // namespace

std::string CgiEnvironmentBlock(const RequestFacts& facts, const CgiScript& script)
{
    std::string block;
    for (const char* name : inheritedVariables) {
        char value[4096];
        DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
        if (n > 0 && n < sizeof value)
            Add(block, name, std::string(value, n));
    }
    std::string value;
    for (const char* name : requestVariables)
        if (FindServerVariable(facts, name, value))
            Add(block, name, value);
    Add(block, "SCRIPT_NAME", script.urlPath);
    // Empty for a plain request, as an extension's script sees it too.
    Add(block, "PATH_INFO", script.pathInfo);
    if (!script.pathInfo.empty()) {
        std::vector<std::string> segments;
        bool trailingSlash = false;
        std::string translated;
        if (NormaliseDecodedPath(script.pathInfo, segments, trailingSlash) &&
            PhysicalPath(facts.server.options.root, segments, trailingSlash, translated))
            Add(block, "PATH_TRANSLATED", translated);
    }
    // Every header as HTTP_<NAME>, by the server's own rules (ALL_HTTP is
    // "NAME:value\n" lines).
    if (FindServerVariable(facts, "ALL_HTTP", value)) {
        size_t start = 0;
        while (start < value.size()) {
            size_t end = value.find('\n', start);
            if (end == std::string::npos)
                end = value.size();
            size_t colon = value.find(':', start);
            if (colon != std::string::npos && colon < end)
                Add(block, value.substr(start, colon - start), value.substr(colon + 1, end - colon - 1));
            start = end + 1;
        }
    }
    block += '\0';
    return block;
}
