// Streams a request body to the server's consumers (the ISAPI preload and
// ReadClient, the CGI spool).
#include "RequestBody.h"

#include "RequestReader.h"

#include <cstring>

RequestBody::RequestBody(Connection& c, HttpRequest& r, const RequestLimits& l)
    : connection(c),
      request(r),
      limits(l),
      total(r.chunked ? 0 : r.contentLength),
      start(GetTickCount64()),
      decoder(l.maxBody)
{
}

bool RequestBody::Fill()
{
    SendContinueIfExpected(connection, request);
    // The bytes that arrived so far must keep up with the minimum rate
    // (after the first time-out), whatever length the client declared: a
    // client sending a byte now and then cannot hold the worker for long.
    int n = connection.FillBy(BodyDeadline(start, connection.TimeoutSeconds(), limits, delivered));
    if (n > 0)
        return true;
    lastError = n == 0 ? WSAECONNRESET : connection.LastError();
    failStatus = lastError == WSAETIMEDOUT ? 408 : 0;
    return false;
}

int RequestBody::Read(char* destination, size_t size)
{
    if (size > 0x7fffffff)
        size = 0x7fffffff;
    if (failStatus || lastError)
        return -1;
    if (request.chunked) {
        for (;;) {
            if (decoder.Done() || size == 0)
                return 0;
            if (connection.Size() == 0 && !Fill())
                return -1;
            size_t produced = 0;
            size_t used = decoder.Decode(connection.Data(), connection.Size(), destination, size, produced);
            connection.Consume(used);
            delivered += produced;
            if (decoder.Status()) {
                failStatus = decoder.Status();
                lastError = WSAECONNABORTED;
                return -1;
            }
            if (produced > 0)
                return static_cast<int>(produced);
        }
    }
    uint64_t left = total - delivered;
    if (size > left)
        size = static_cast<size_t>(left);
    if (size == 0)
        return 0;
    if (connection.Size() == 0 && !Fill())
        return -1;
    size_t n = connection.Size() < size ? connection.Size() : size;
    memcpy(destination, connection.Data(), n);
    connection.Consume(n);
    delivered += n;
    return static_cast<int>(n);
}

bool RequestBody::ReadFull(char* destination, size_t size)
{
    while (size > 0) {
        int n = Read(destination, size);
        if (n <= 0)
            return n == 0;
        destination += n;
        size -= n;
    }
    return true;
}
