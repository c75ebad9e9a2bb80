// Reading a CGI head: lines end in LF or CR LF; the server writes them out
// with CR LF. Connection and Transfer-Encoding are the server's own to set.
#include "CgiHead.h"

#include "HttpResponse.h"

#include <cctype>
#include <cstdlib>
#include <strings.h>

namespace {

const size_t headLimit = 64 * 1024;

bool IsTokenChar(char c)
{
    // The cast is needed because isalnum is undefined for negative values. Blanks are not token
    // characters, so "Name : value" is refused.
    return isalnum(static_cast<unsigned char>(c)) || (c && std::string("!#$%&'*+-.^_`|~").find(c) != std::string::npos);
}

std::string Trimmed(const std::string& text)
{
    // Text that is empty or all blanks finds no begin and gives an empty string; blanks between
    // words stay.
    size_t begin = text.find_first_not_of(" \t"), end = text.find_last_not_of(" \t");
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

// One "Name: value" line into the head; false when it is not a field.
bool TakeField(const std::string& line, CgiHead& head, bool& sawStatus, bool& sawLocation, std::string& problem)
{
    // The first colon splits the line, so a value may hold further colons.
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos) {
        problem = "a line of the head is not a header field: " + line.substr(0, 80);
        return false;
    }
    for (size_t i = 0; i < colon; ++i)
        if (!IsTokenChar(line[i])) {
            problem = "a line of the head is not a header field: " + line.substr(0, 80);
            return false;
        }
    std::string name = line.substr(0, colon), value = Trimmed(line.substr(colon + 1));
    if (strcasecmp(name.c_str(), "Status") == 0) {
        char* end = nullptr;
        long code = strtol(value.c_str(), &end, 10);
        // Parsing must stop exactly three characters in: "404 Not Found" gives 404 and leaves "
        // Not Found" for the reason. "20" and "2000" fail on length, "099" on range, and an empty
        // value because nothing was read.
        if (end != value.c_str() + 3 || code < 100 || code > 999) {
            problem = "Status is not a three-digit code: " + value.substr(0, 80);
            return false;
        }
        head.status = static_cast<int>(code);
        head.reason = Trimmed(end);
        sawStatus = true;
        return true;
    }
    // These are dropped without error, and the caller still counts them as fields.
    if (strcasecmp(name.c_str(), "Connection") == 0 || strcasecmp(name.c_str(), "Transfer-Encoding") == 0)
        return true;
    // Only noted here, because a Status line may still follow; the caller settles the status once
    // the whole head is read.
    if (strcasecmp(name.c_str(), "Location") == 0)
        sawLocation = true;
    if (strcasecmp(name.c_str(), "Date") == 0)
        head.hasDate = true;
    if (strcasecmp(name.c_str(), "Server") == 0)
        head.hasServer = true;
    if (strcasecmp(name.c_str(), "Content-Length") == 0) {
        char* end = nullptr;
        unsigned long long length = strtoull(value.c_str(), &end, 10);
        // strtoull accepts a sign and would wrap "-1" to a huge number, so the first character
        // must be a digit. Checking *end refuses trailing text such as "12abc".
        if (value.empty() || *end || !isdigit(static_cast<unsigned char>(value[0]))) {
            problem = "Content-Length is not a number: " + value.substr(0, 80);
            return false;
        }
        head.hasLength = true;
        head.length = length;
    }
    head.fields += name + ": " + value + "\r\n";
    return true;
}

} // namespace

CgiHeadResult ParseCgiHead(const std::string& output, bool ended, CgiHead& head, size_t& headSize, std::string& problem)
{
    // Each call parses again from the first byte and keeps nothing between calls, so the caller
    // passes all output gathered so far, not just the newest piece.
    head = CgiHead();
    bool sawStatus = false, sawLocation = false;
    size_t start = 0;
    int fields = 0;
    for (;;) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            // The size counts all output so far, including lines already taken, so a script that
            // never finishes its head is refused once it passes 65536 bytes.
            if (output.size() > headLimit) {
                problem = "the head is longer than 64 KB";
                return CgiHeadResult::Malformed;
            }
            if (!ended)
                return CgiHeadResult::Incomplete;
            // The output ended inside the head: its fields are the head.
            std::string rest = output.substr(start);
            if (!rest.empty() && rest.back() == '\r')
                rest.pop_back();
            if (!rest.empty() && !TakeField(rest, head, sawStatus, sawLocation, problem))
                return CgiHeadResult::Malformed;
            fields += rest.empty() ? 0 : 1;
            headSize = output.size();
            break;
        }
        std::string line = output.substr(start, end - start);
        // Dropping the CR lets a bare CR LF count as the empty line that ends the head.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        start = end + 1;
        if (line.empty()) {
            // The start is already past the line feed: for "Status: 200\n\nhi" the head takes 13
            // bytes and the body begins at "hi".
            headSize = start;
            break;
        }
        if (!TakeField(line, head, sawStatus, sawLocation, problem))
            return CgiHeadResult::Malformed;
        ++fields;
    }
    // This catches output that is empty or opens with a blank line.
    if (fields == 0 && !sawStatus) {
        problem = "the output does not begin with a header field";
        return CgiHeadResult::Malformed;
    }
    // A Location alone means a redirect, while an explicit Status wins, in whichever order the two
    // came.
    if (sawLocation && !sawStatus)
        head.status = 302;
    // This has to follow the redirect step, so that the default reason matches 302 and not the
    // initial 200.
    if (head.reason.empty())
        head.reason = StatusText(head.status);
    return CgiHeadResult::Whole;
}
