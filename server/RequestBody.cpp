// Streams a request body to the server's consumers (the ISAPI preload and
// ReadClient).
#include "RequestBody.h"

#include "RequestReader.h"

#include <cstring>

RequestBody::RequestBody(Connection& c, HttpRequest& r, const RequestLimits& limits)
    : connection(c),
      request(r),
      total(r.chunked ? r.chunkedBody.size() : r.contentLength),
      deadline(BodyDeadline(GetTickCount64(), c.TimeoutSeconds(), limits, total)) {}

int RequestBody::Read(char* destination, size_t size) {
    uint64_t left = total - delivered;
    if (size > left) size = static_cast<size_t>(left);
    if (size > 0x7fffffff) size = 0x7fffffff;
    if (size == 0) return 0;
    if (request.chunked) {
        memcpy(destination, request.chunkedBody.data() + delivered, size);
        delivered += size;
        return static_cast<int>(size);
    }
    if (connection.Size() == 0) {
        SendContinueIfExpected(connection, request);
        int n = connection.FillBy(deadline);
        if (n <= 0) {
            lastError = n == 0 ? WSAECONNRESET : connection.LastError();
            return -1;
        }
    }
    size_t n = connection.Size() < size ? connection.Size() : size;
    memcpy(destination, connection.Data(), n);
    connection.Consume(n);
    delivered += n;
    return static_cast<int>(n);
}

bool RequestBody::ReadFull(char* destination, size_t size) {
    while (size > 0) {
        int n = Read(destination, size);
        if (n <= 0) return n == 0;
        destination += n;
        size -= n;
    }
    return true;
}
