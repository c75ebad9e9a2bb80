// The body of one request as a stream: a Content-Length body is read from
// the connection (buffered bytes first, then the socket, with the server's
// time-out, and whole by its deadline at the minimum body rate); a chunked
// body was decoded whole with the head.
#pragma once

#include "Connection.h"
#include "HttpRequest.h"
#include "RequestReader.h"

#include <cstddef>
#include <cstdint>

class RequestBody {
public:
    RequestBody(Connection& connection, HttpRequest& request, const RequestLimits& limits);

    uint64_t Total() const { return total; }
    uint64_t Remaining() const { return total - delivered; }

    // Copies up to `size` bytes. Returns the count, 0 at the end of the
    // body, -1 when the client is gone or timed out (LastError()).
    int Read(char* destination, size_t size);
    // Reads until `size` bytes are in `destination` or the body ends;
    // false on failure.
    bool ReadFull(char* destination, size_t size);
    int LastError() const { return lastError; }
    // True once a read failed because the client was too slow.
    bool TimedOut() const { return lastError == WSAETIMEDOUT; }

private:
    Connection& connection;
    HttpRequest& request;
    uint64_t total;
    uint64_t deadline;
    uint64_t delivered = 0;
    int lastError = 0;
};
