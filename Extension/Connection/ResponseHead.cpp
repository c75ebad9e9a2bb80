// Reading of the CGI header block a script writes in front of its body.
#include "ResponseHead.h"

#include <cctype>
#include <cstring>

namespace ResponseHead {

namespace {

struct Phrase {
    DWORD status;
    const char* text;
};

const Phrase Phrases[] = {
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {422, "Unprocessable Entity"},
    {429, "Too Many Requests"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
};

// The bounds must come before strchr, which would also find its list's terminator for a zero byte.
// Bytes from 127 up fail as well, so field names are plain ASCII.
bool IsTokenChar(unsigned char c)
{
    return c > 32 && c < 127 && !std::strchr("()<>@,;:\\\"/[]?={}", c);
}

bool EqualsAnyCase(const std::string& a, const char* b)
{
    size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// True also for a text that ends inside the word, even an empty one, so that Read can wait for
// more. A finished first line such as "http" therefore counts as a status line too, and is refused
// there for having no space.
bool StartsWithHttpWord(const char* text, size_t length)
{
    const char word[] = "http/";
    for (size_t i = 0; i < 5; ++i) {
        if (i >= length)
            return true; // a beginning of it, so far
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i])
            return false;
    }
    return true;
}

std::string Trimmed(const std::string& text)
{
    size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos)
        return std::string();
    size_t end = text.find_last_not_of(" \t");
    return text.substr(start, end - start + 1);
}

// "404 Not Found": three digits, then an optional reason. False when the
// code is not a final status (200 to 999).
bool ReadStatus(const std::string& value, DWORD* status, std::string* reason)
{
    if (value.size() < 3 || !std::isdigit(static_cast<unsigned char>(value[0])) ||
        !std::isdigit(static_cast<unsigned char>(value[1])) || !std::isdigit(static_cast<unsigned char>(value[2])))
        return false;
    // The code must end after three digits, so "4040" is refused instead of being read as 404.
    if (value.size() > 3 && value[3] != ' ' && value[3] != '\t')
        return false;
    DWORD code = static_cast<DWORD>((value[0] - '0') * 100 + (value[1] - '0') * 10 + (value[2] - '0'));
    if (code < 200)
        return false;
    *status = code;
    *reason = Trimmed(value.substr(3));
    if (reason->empty())
        *reason = ReasonPhrase(code);
    return true;
}

// Fields read before the fault are not carried over and the status stays at its default, so a
// caller has only `state` and `problem` to go by.
Head Broken(std::string problem)
{
    Head head;
    head.state = State::Malformed;
    head.problem = std::move(problem);
    return head;
}

// The first bytes of a line, for a message (printable characters only).
std::string Shown(const std::string& line)
{
    // Replacing control characters keeps line breaks in the script's output from splitting the
    // message.
    std::string shown;
    for (char c : line.substr(0, 60))
        shown += (c >= 32 && c < 127) ? c : '?';
    return shown;
}

} // namespace

const char* ReasonPhrase(DWORD status)
{
    for (const Phrase& phrase : Phrases) {
        if (phrase.status == status)
            return phrase.text;
    }
    // A code outside the table gets the phrase of its hundreds: 418 / 100 is 4, "Client Error".
    // The default also takes 600 to 999, which ReadStatus accepts.
    switch (status / 100) {
    case 2:
        return "OK";
    case 3:
        return "Redirection";
    case 4:
        return "Client Error";
    default:
        return "Server Error";
    }
}

// Keeps nothing between calls: each call reads the text again from its first byte, so the caller
// must pass all the held output, not just the newest piece. The state stays Incomplete until the
// last lines, which is why the early returns below need not set it.
Head Read(const char* text, size_t length, bool atEnd)
{
    Head head;
    bool statusGiven = false;
    bool hasLocation = false;
    size_t position = 0;
    for (int index = 0;; ++index) {
        const char* newline = static_cast<const char*>(std::memchr(text + position, '\n', length - position));
        size_t lineEnd = newline ? static_cast<size_t>(newline - text) : length;
        size_t next = newline ? lineEnd + 1 : length;
        if (!newline && !atEnd) {
            // A line still being written: refused early only when it can
            // already be no header line (a character no field name has).
            const char* partial = text + position;
            size_t partialLength = length - position;
            // A status line holds '/' and spaces, which the name check below would refuse, so it
            // has to be let through first.
            if (index == 0 && StartsWithHttpWord(partial, partialLength))
                return head;
            if (partialLength > 0 && (partial[0] == ' ' || partial[0] == '\t') && !head.fields.empty())
                return head;
            // Only the part before the colon is checked. "Hello" could still become a field name
            // and waits; "Hello world" is refused at the space. A '\r' passes because its '\n' may
            // come with the next write.
            for (size_t i = 0; i < partialLength && partial[i] != ':'; ++i) {
                if (!IsTokenChar(static_cast<unsigned char>(partial[i])) && partial[i] != '\r')
                    return Broken("the output does not begin with header lines: '" +
                                  Shown(std::string(partial, partialLength)) + "'");
            }
            return head;
        }
        std::string line(text + position, lineEnd - position);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The empty line belongs to the block, not to the body: in "A: b\n\nhi" it is found at 5
        // and the body starts at 6.
        if (line.empty()) {
            if (!newline && index == 0)
                break; // nothing at all
            head.bodyStart = next;
            break;
        }
        // Moved on before the branches, since the Status branch skips the end of the loop body.
        position = next;
        if (index == 0 && StartsWithHttpWord(line.data(), line.size())) {
            // The script's protocol word is dropped: "HTTP/1.0 404 Not Found" leaves "404 Not
            // Found" for ReadStatus.
            size_t space = line.find(' ');
            if (space == std::string::npos || !ReadStatus(Trimmed(line.substr(space)), &head.status, &head.reason))
                return Broken("a status line without a valid status: '" + Shown(line) + "'");
            statusGiven = true;
        } else if ((line[0] == ' ' || line[0] == '\t') && !head.fields.empty()) {
            head.fields.back() += " " + Trimmed(line); // a folded field goes on
        } else {
            size_t colon = line.find(':');
            // A line without a colon gets an empty name and so fails the check below; past that
            // check `colon` is a real position.
            std::string name = line.substr(0, colon == std::string::npos ? 0 : colon);
            bool valid = !name.empty();
            for (char c : name)
                valid = valid && IsTokenChar(static_cast<unsigned char>(c));
            if (!valid) {
                return Broken(index == 0 ? "the output does not begin with header lines: '" + Shown(line) + "'"
                                         : "a malformed header line: '" + Shown(line) + "'");
            }
            std::string value = Trimmed(line.substr(colon + 1));
            if (EqualsAnyCase(name, "Status")) {
                if (!ReadStatus(value, &head.status, &head.reason))
                    return Broken("a Status line without a valid status: '" + Shown(line) + "'");
                statusGiven = true;
                // Skips fields.push_back, so the status is not sent twice. If this was the last
                // line and had no newline, the next pass finds an empty line at `length` and ends
                // the block there.
                continue;
            }
            // Once set, the flags stay set whatever fields follow. hasDate and hasServer keep
            // SendHead from adding a second line of its own.
            hasLocation = hasLocation || EqualsAnyCase(name, "Location");
            head.hasDate = head.hasDate || EqualsAnyCase(name, "Date");
            head.hasServer = head.hasServer || EqualsAnyCase(name, "Server");
            // Fields keep their order and repeats, as several Set-Cookie lines need; spacing is
            // evened out, "X:1" becoming "X: 1".
            head.fields.push_back(name + ": " + value);
        }
        if (!newline) {
            head.bodyStart = length;
            break;
        }
    }
    // Decided only after the whole block, because the status may follow the Location field:
    // "Location: /a" and then "Status: 301" stays 301.
    if (hasLocation && !statusGiven) {
        head.status = 302;
        head.reason = ReasonPhrase(302);
    }
    head.state = State::Complete;
    return head;
}

} // namespace ResponseHead
