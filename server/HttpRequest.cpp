// Small accessors of a parsed request.
#include "HttpRequest.h"

#include <strings.h>

std::string HttpRequest::Protocol() const
{
    return "HTTP/" + std::to_string(versionMajor) + "." + std::to_string(versionMinor);
}

std::string HttpRequest::RequestLine() const
{
    // Without a method there is no line to rebuild, so the result is empty.
    if (method.empty())
        return std::string();
    return method + " " + target + " " + Protocol();
}

const std::string* HttpRequest::Header(const char* name) const
{
    // The pointer returned leads into `headers` and holds only until that vector changes.
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name) == 0)
            return &h.second;
    return nullptr;
}
