// How a request's body is delimited: the one reading of its framing
// headers (Transfer-Encoding and Content-Length) that the head checks and
// the body reader share, made from the head's bytes as they arrived, and
// the decoder of a chunked body.
#pragma once

#include <cstddef>
#include <cstdint>

struct RequestFraming {
    bool chunked = false;
    uint64_t length = 0; // of a body that is not chunked
};

// Reads the framing of the head in `head` (`size` bytes, from its request
// line to its empty line, already found well formed by the parser).
// Answers 0, or the status for a head whose body cannot be delimited as a
// proxy in front would delimit it: 400 for a Transfer-Encoding or
// Content-Length line folded onto the next, both headers at once, a
// Content-Length that is not one number; 501 for transfer codings other
// than exactly "chunked"; 413 for a length above `maxBody`.
int ReadRequestFraming(const char* head, size_t size, uint64_t maxBody, RequestFraming& framing);

// Decodes a chunked body (RFC 9112, 7.1) as its bytes arrive. Line ends in
// the framing must be CR LF (a bare LF is refused: a proxy may read it
// otherwise); extensions and trailer fields are read past and dropped.
class ChunkedDecoder {
public:
    explicit ChunkedDecoder(uint64_t maxBody)
        : maxBody(maxBody)
    {
    }

    // Takes up to `size` bytes of `input`, writing the body bytes it holds
    // to `output` (at most `room`; `produced` says how many). Answers the
    // number of input bytes taken; it stops at the end of the body.
    size_t Decode(const char* input, size_t size, char* output, size_t room, size_t& produced);

    bool Done() const { return state == State::Done; }
    // 0, or 400 (malformed framing) or 413 (a chunk past the limit, known
    // from its size line before any of its data arrives).
    int Status() const { return status; }
    uint64_t Decoded() const { return decoded; }

private:
    enum class State {
        Size,
        SizeSpace,
        Extension,
        SizeLf,
        Data,
        DataCr,
        DataLf,
        TrailerStart,
        Trailer,
        TrailerLf,
        EndLf,
        Done
    };
    size_t Fail(int s, size_t used);

    uint64_t maxBody;
    State state = State::Size;
    uint64_t chunkLeft = 0;  // the current chunk's size, then its bytes still due
    unsigned digits = 0;     // of the size line
    size_t lineBytes = 0;    // of the size line or trailer line so far
    size_t trailerBytes = 0; // of the whole trailer section
    uint64_t decoded = 0;
    int status = 0;
};
