// The framing headers of a request head, and the chunked body decoder.
#include "RequestFraming.h"

#include "HexDigit.h"

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Longest chunk-size line (size and extensions) and trailer section.
const size_t maxSizeLine = 4096;
const size_t maxTrailers = 16 * 1024;

bool IsOws(char c)
{
    return c == ' ' || c == '\t';
}

std::string Trimmed(const char* begin, const char* end)
{
    while (begin < end && IsOws(*begin))
        ++begin;
    while (end > begin && IsOws(end[-1]))
        --end;
    return std::string(begin, end);
}

bool NameIs(const char* line, size_t nameLength, const char* name)
{
    return nameLength == strlen(name) && strncasecmp(line, name, nameLength) == 0;
}

// Adds the elements of a comma-separated list (RFC 9110, 5.6.1: empty
// elements are allowed and mean nothing) to `items`.
void AddListItems(const std::string& value, std::vector<std::string>& items)
{
    size_t start = 0;
    while (start <= value.size()) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos)
            comma = value.size();
        std::string item = Trimmed(value.data() + start, value.data() + comma);
        if (!item.empty())
            items.push_back(item);
        start = comma + 1;
    }
}

} // namespace

int ReadRequestFraming(const char* head, size_t size, uint64_t maxBody, RequestFraming& framing)
{
    framing = RequestFraming();
    std::vector<std::string> codings;
    bool sawCoding = false, sawLength = false, lastWasFraming = false;
    const char* end = head + size;
    const char* line = static_cast<const char*>(memchr(head, '\n', size));
    line = line ? line + 1 : end; // past the request line
    while (line < end) {
        const char* newline = static_cast<const char*>(memchr(line, '\n', end - line));
        const char* lineEnd = newline ? newline : end;
        const char* next = newline ? newline + 1 : end;
        if (lineEnd > line && lineEnd[-1] == '\r')
            --lineEnd;
        if (lineEnd == line)
            break; // the empty line that ends the head
        if (IsOws(*line)) {
            // An obsolete line folding: a proxy may join it to the field
            // or not; for the framing no reading may be guessed.
            if (lastWasFraming)
                return 400;
            line = next;
            continue;
        }
        const char* colon = static_cast<const char*>(memchr(line, ':', lineEnd - line));
        if (!colon)
            return 400;
        size_t nameLength = colon - line;
        std::string value = Trimmed(colon + 1, lineEnd);
        lastWasFraming = false;
        if (NameIs(line, nameLength, "Transfer-Encoding")) {
            lastWasFraming = sawCoding = true;
            AddListItems(value, codings);
        } else if (NameIs(line, nameLength, "Content-Length")) {
            // One length, digits only: a list or a second header (even of
            // the same number) is refused, as a proxy may keep either.
            if (sawLength || value.empty() || value.size() > 19 ||
                value.find_first_not_of("0123456789") != std::string::npos)
                return 400;
            lastWasFraming = sawLength = true;
            framing.length = strtoull(value.c_str(), nullptr, 10);
        }
        line = next;
    }
    if (sawCoding && sawLength)
        return 400;
    if (sawCoding) {
        if (codings.empty())
            return 400;
        // Chunked is the one coding the server decodes; a body in any other
        // ("gzip", "gzip, chunked") could not be handed on as it was meant.
        if (codings.size() != 1 || strcasecmp(codings[0].c_str(), "chunked") != 0)
            return 501;
        framing.chunked = true;
        framing.length = 0;
        return 0;
    }
    return framing.length > maxBody ? 413 : 0;
}

size_t ChunkedDecoder::Fail(int s, size_t used)
{
    status = s;
    return used;
}

size_t ChunkedDecoder::Decode(const char* input, size_t size, char* output, size_t room, size_t& produced)
{
    produced = 0;
    size_t used = 0;
    while (used < size && state != State::Done && status == 0) {
        char c = input[used];
        switch (state) {
        case State::Size: {
            int digit = HexDigitValue(c);
            if (digit >= 0) {
                if (++digits > 16)
                    return Fail(400, used);
                chunkLeft = chunkLeft * 16 + digit;
                // Known too large as soon as its size says so: answered
                // before any of its data is waited for.
                if (chunkLeft > maxBody - decoded)
                    return Fail(413, used);
            } else if (digits == 0) {
                return Fail(400, used);
            } else if (c == '\r') {
                state = State::SizeLf;
            } else if (c == ';') {
                state = State::Extension;
            } else if (IsOws(c)) {
                state = State::SizeSpace;
            } else {
                return Fail(400, used);
            }
            ++lineBytes;
            break;
        }
        case State::SizeSpace:
            // Only white space, then extensions or the line end, may follow
            // the size ("5 6" is no size a proxy would read alike).
            if (c == ';')
                state = State::Extension;
            else if (c == '\r')
                state = State::SizeLf;
            else if (!IsOws(c))
                return Fail(400, used);
            if (++lineBytes > maxSizeLine)
                return Fail(400, used);
            break;
        case State::Extension:
            // Names, values and quoted strings: any visible character, SP
            // and HTAB; no other control character, no bare LF.
            if (c == '\r')
                state = State::SizeLf;
            else if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
                return Fail(400, used);
            if (++lineBytes > maxSizeLine)
                return Fail(400, used);
            break;
        case State::SizeLf:
            if (c != '\n')
                return Fail(400, used);
            digits = 0;
            lineBytes = 0;
            state = chunkLeft == 0 ? State::TrailerStart : State::Data;
            break;
        case State::Data: {
            size_t n = size - used;
            if (n > chunkLeft)
                n = static_cast<size_t>(chunkLeft);
            if (n > room - produced)
                n = room - produced;
            if (n == 0)
                return used; // the output is full
            memcpy(output + produced, input + used, n);
            produced += n;
            decoded += n;
            chunkLeft -= n;
            used += n;
            if (chunkLeft == 0)
                state = State::DataCr;
            continue;
        }
        case State::DataCr:
            if (c != '\r')
                return Fail(400, used);
            state = State::DataLf;
            break;
        case State::DataLf:
            if (c != '\n')
                return Fail(400, used);
            state = State::Size;
            break;
        case State::TrailerStart:
            if (c == '\r') {
                state = State::EndLf;
            } else if (IsOws(c) || c == '\n') {
                return Fail(400, used); // a folded or bare-LF trailer line
            } else {
                state = State::Trailer;
            }
            if (++trailerBytes > maxTrailers)
                return Fail(400, used);
            break;
        case State::Trailer:
            if (c == '\r')
                state = State::TrailerLf;
            else if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f)
                return Fail(400, used);
            if (++trailerBytes > maxTrailers)
                return Fail(400, used);
            break;
        case State::TrailerLf:
            if (c != '\n')
                return Fail(400, used);
            state = State::TrailerStart;
            break;
        case State::EndLf:
            if (c != '\n')
                return Fail(400, used);
            state = State::Done;
            break;
        case State::Done:
            break;
        }
        ++used;
    }
    return used;
}
