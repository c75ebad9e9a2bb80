// URL path decoding and root confinement.
//
// A path is refused when, after percent-decoding, it holds a NUL or other
// control character, a backslash, an encoded slash, a ".." that would climb
// above the root, or a segment that Windows would read as something else than
// the plain file name: a drive or stream colon ("x.pl::$DATA"), the
// characters * ? " < > |, a trailing dot or space (Windows drops them, so
// "x.pl." would open x.pl past its script map), or a device name such as CON
// or NUL (COM1 also in the form with a superscript digit).
#include "UrlPath.h"

#include "HexDigit.h"
#include "Platform.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <strings.h>

namespace {

// Percent-decodes one segment. False for a bad escape or an encoded slash.
bool DecodeSegment(const std::string& raw, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%') {
            if (i + 2 >= raw.size())
                return false;
            int hi = HexDigitValue(raw[i + 1]);
            int lo = HexDigitValue(raw[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            c = static_cast<char>(hi * 16 + lo);
            if (c == '/')
                return false;
            i += 2;
        }
        out += c;
    }
    return true;
}

bool IsDeviceName(const std::string& segment)
{
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    std::string base = segment.substr(0, segment.find('.'));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (const char* d : devices)
        if (strcasecmp(base.c_str(), d) == 0)
            return true;
    // COM1-COM9 and LPT1-LPT9, and with the superscript digits one, two and
    // three of the ANSI code page (0xB9, 0xB2, 0xB3), which Windows also
    // reads as those devices.
    if (base.size() != 4 || (strncasecmp(base.c_str(), "COM", 3) != 0 && strncasecmp(base.c_str(), "LPT", 3) != 0))
        return false;
    unsigned char digit = static_cast<unsigned char>(base[3]);
    return (digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

bool IsSafeSegment(const std::string& segment)
{
    for (unsigned char c : segment) {
        if (c < 0x20 || c == 0x7f || c == '\\' || c == ':' || strchr("*?\"<>|", c))
            return false;
    }
    char last = segment.back();
    if (last == '.' || last == ' ')
        return false;
    return !IsDeviceName(segment);
}

// Splits `urlPath` at "/", decoding each segment when `decode` is set, and
// resolves "." and ".." segments.
bool SplitPath(const std::string& urlPath, bool decode, std::vector<std::string>& segments, bool& trailingSlash)
{
    segments.clear();
    trailingSlash = false;
    size_t start = 0;
    std::string decoded;
    while (start <= urlPath.size()) {
        size_t slash = urlPath.find('/', start);
        if (slash == std::string::npos)
            slash = urlPath.size();
        std::string raw = urlPath.substr(start, slash - start);
        start = slash + 1;
        if (!decode)
            decoded = raw;
        else if (!DecodeSegment(raw, decoded))
            return false;
        bool last = slash == urlPath.size();
        if (decoded.empty() || decoded == ".") {
            if (last)
                trailingSlash = !segments.empty();
            continue;
        }
        if (decoded == "..") {
            if (segments.empty())
                return false;
            segments.pop_back();
            if (last)
                trailingSlash = !segments.empty();
            continue;
        }
        if (!IsSafeSegment(decoded))
            return false;
        segments.push_back(decoded);
    }
    return true;
}

} // namespace

bool NormaliseUrlPath(const std::string& urlPath, std::vector<std::string>& segments, bool& trailingSlash)
{
    return SplitPath(urlPath, true, segments, trailingSlash);
}

bool NormaliseDecodedPath(const std::string& path, std::vector<std::string>& segments, bool& trailingSlash)
{
    return SplitPath(path, false, segments, trailingSlash);
}

std::string JoinUrlPath(const std::vector<std::string>& segments, size_t count, bool trailingSlash)
{
    std::string path;
    for (size_t i = 0; i < count && i < segments.size(); ++i)
        path += "/" + segments[i];
    if (path.empty() || trailingSlash)
        path += "/";
    return path;
}

int ParseRequestTarget(const std::string& target, RequestTarget& out)
{
    size_t pathStart = 0;
    if (target.empty())
        return 400;
    if (target[0] != '/') {
        // absolute form: scheme "://" authority path
        size_t scheme = target.find("://");
        if (scheme == std::string::npos)
            return 400;
        std::string name = target.substr(0, scheme);
        if (strcasecmp(name.c_str(), "http") != 0 && strcasecmp(name.c_str(), "https") != 0)
            return 400;
        pathStart = target.find('/', scheme + 3);
        if (pathStart == std::string::npos)
            pathStart = target.size();
    }
    size_t question = target.find('?', pathStart);
    size_t hash = target.find('#', pathStart);
    size_t pathEnd = std::min(question, hash);
    if (pathEnd == std::string::npos)
        pathEnd = target.size();
    out.rawPath = target.substr(pathStart, pathEnd - pathStart);
    if (out.rawPath.empty())
        out.rawPath = "/";
    if (question != std::string::npos && (hash == std::string::npos || question < hash)) {
        size_t queryEnd = hash == std::string::npos ? target.size() : hash;
        out.query = target.substr(question + 1, queryEnd - question - 1);
    }
    if (!NormaliseUrlPath(out.rawPath, out.segments, out.trailingSlash))
        return 400;
    out.path = JoinUrlPath(out.segments, out.segments.size(), out.trailingSlash);
    return 0;
}

bool PhysicalPath(const std::string& root, const std::vector<std::string>& segments, bool trailingSlash,
                  std::string& out)
{
    out = root;
    for (const std::string& s : segments)
        out += "\\" + s;
    if (segments.empty() || trailingSlash)
        out += "\\";
    return out.size() < MAX_PATH;
}
