// Request-head rules: versions, Host, unknown methods.
#include "RequestRules.h"

#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

bool IsHex(char c)
{
    // The cast is needed because isxdigit is undefined for a negative value, which a char above
    // 0x7f can be.
    return isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Checks the port after the colon: "8080" passes and "123456" is too long. An empty string passes
// too, so "example:" with nothing after its colon is a valid Host.
bool IsDigits(const std::string& text)
{
    for (char c : text)
        if (!isdigit(static_cast<unsigned char>(c)))
            return false;
    return text.size() <= 5;
}

// reg-name or IPv4address: unreserved, sub-delims and percent-encodings.
bool IsRegName(const std::string& name)
{
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c == '%') {
            // Both digits must lie inside the name: in "a%2" the sum is 3, the size, so it is
            // refused before name[i + 2] is judged.
            if (i + 2 >= name.size() || !IsHex(name[i + 1]) || !IsHex(name[i + 2]))
                return false;
            i += 2;
        } else if (!isalnum(static_cast<unsigned char>(c)) && !strchr("-._~!$&'()*+,;=", c)) {
            return false;
        }
    }
    return true;
}

// The inside of an IP literal: an IPv6 address or IPvFuture.
bool IsIpLiteral(const std::string& inside)
{
    if (inside.empty())
        return false;
    for (char c : inside)
        if (!isalnum(static_cast<unsigned char>(c)) && !strchr(":.-_~!$&'()*+,;=", c))
            return false;
    return true;
}

// Blank-only text yields an empty string, which IsValidHost then accepts like an empty value.
std::string Trimmed(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return std::string();
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// Host = uri-host [ ":" port ]; an empty value is allowed.
bool IsValidHost(const std::string& value)
{
    std::string host = Trimmed(value);
    if (host.empty())
        return true;
    if (host[0] == '[') {
        // For "[::1]:80" the bracket closes at 4, "::1" is checked as the literal and ":80" as the
        // rest.
        size_t close = host.find(']');
        if (close == std::string::npos || !IsIpLiteral(host.substr(1, close - 1)))
            return false;
        std::string rest = host.substr(close + 1);
        return rest.empty() || (rest[0] == ':' && IsDigits(rest.substr(1)));
    }
    // Splitting at the first colon refuses an IPv6 address without brackets: "::1" leaves ":1" as
    // its port, which is not digits.
    size_t colon = host.find(':');
    if (colon == std::string::npos)
        return IsRegName(host);
    return IsRegName(host.substr(0, colon)) && IsDigits(host.substr(colon + 1));
}

bool IsTokenChar(char c)
{
    return isalnum(static_cast<unsigned char>(c)) || strchr("!#$%&'*+-.^_`|~", c);
}

} // namespace

int VersionStatus(int major)
{
    // The minor version is not looked at, so each 1.x passes.
    if (major == 1)
        return 0;
    return major == 0 ? 400 : 505;
}

int HostStatus(const HttpRequest& request)
{
    int count = 0;
    for (const auto& h : request.headers) {
        if (strcasecmp(h.first.c_str(), "Host") != 0)
            continue;
        // Counting comes before validation, so a second Host is refused even when it repeats the
        // first.
        if (++count > 1 || !IsValidHost(h.second))
            return 400;
    }
    bool needsHost = request.versionMajor == 1 && request.versionMinor >= 1;
    return count == 0 && needsHost ? 400 : 0;
}

// method SP request-target SP "HTTP/" DIGIT "." DIGIT, ending in CR LF or LF.
int UnknownMethodStatus(const char* data, size_t size)
{
    const char* end = static_cast<const char*>(memchr(data, '\n', size));
    if (!end)
        return 0;
    std::string line(data, end - data);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // In "FOO /x HTTP/1.1" the spaces are at 3 and 6, which bound the target. Equal positions mean
    // a single space, so the version or the target is absent.
    size_t first = line.find(' ');
    size_t last = line.rfind(' ');
    if (first == std::string::npos || first == 0 || last == first)
        return 400;
    for (size_t i = 0; i < first; ++i)
        if (!IsTokenChar(line[i]))
            return 400;
    // Since `last` is the final space, a surplus one falls in this range and gives 400, as in "FOO
    // /a b HTTP/1.1".
    for (size_t i = first + 1; i < last; ++i)
        if (static_cast<unsigned char>(line[i]) <= ' ' || line[i] == 0x7f)
            return 400;
    std::string version = line.substr(last + 1);
    bool isVersion = version.size() == 8 && version.compare(0, 5, "HTTP/") == 0 &&
                     isdigit(static_cast<unsigned char>(version[5])) && version[6] == '.' &&
                     isdigit(static_cast<unsigned char>(version[7]));
    return isVersion ? 501 : 400;
}
