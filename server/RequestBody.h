// The body of one request as a stream, read from the connection as its
// consumer asks for it (buffered bytes first, then the socket, with the
// server's time-out): a Content-Length body by its length, a chunked body
// decoded as it arrives. Nothing of it is held beyond the connection's
// buffer. Either kind must keep arriving at the minimum body rate.
#pragma once

#include "Connection.h"
#include "HttpRequest.h"
#include "RequestFraming.h"
#include "RequestReader.h"

#include <cstddef>
#include <cstdint>

class RequestBody {
public:
    RequestBody(Connection& connection, HttpRequest& request, const RequestLimits& limits);

    bool Chunked() const { return request.chunked; }
    // The length a Content-Length gave; 0 for a chunked body, whose length
    // shows only at its end.
    uint64_t Total() const { return total; }
    uint64_t Delivered() const { return delivered; }
    // True once the body was read to its end (for a chunked body, past its
    // last chunk and trailer), so that the connection holds nothing of it.
    bool Ended() const { return request.chunked ? decoder.Done() : delivered == total; }

    // Copies up to `size` bytes. Returns the count, 0 at the end of the
    // body, -1 when the client is gone, timed out or broke the chunked
    // framing (LastError(), FailStatus()).
    int Read(char* destination, size_t size);
    // Reads until `size` bytes are in `destination` or the body ends;
    // false on failure.
    bool ReadFull(char* destination, size_t size);
    int LastError() const { return lastError; }
    // True once a read failed because the client was too slow.
    bool TimedOut() const { return lastError == WSAETIMEDOUT; }
    // What a failed read deserves as an answer: 408 (too slow), 400
    // (malformed chunks), 413 (a chunked body past the limit), or 0 when
    // the client is gone.
    int FailStatus() const { return failStatus; }

private:
    // Waits for more of the body in the connection; false on failure.
    bool Fill();

    Connection& connection;
    HttpRequest& request;
    const RequestLimits& limits;
    uint64_t total;
    uint64_t start;
    uint64_t delivered = 0;
    ChunkedDecoder decoder;
    int lastError = 0;
    int failStatus = 0;
};
