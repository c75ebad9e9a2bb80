// A request as read from the connection: request line, headers, and how its
// body is framed. The body itself is read later (RequestBody).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct HttpRequest {
    std::string method; // "GET"
    std::string target; // the request target as sent
    int versionMajor = 1, versionMinor = 1;
    std::vector<std::pair<std::string, std::string>> headers; // in order received
    bool keepAlive = false;                                   // the client allows a further request
    bool chunked = false;                                     // the body comes in chunks, its length unknown
    uint64_t contentLength = 0;                               // of a body that is not chunked
    bool expectContinue = false;                              // "Expect: 100-continue"

    // The protocol text, "HTTP/1.1".
    std::string Protocol() const;
    // "GET /x HTTP/1.1" for the access log.
    std::string RequestLine() const;
    // The first header of that name (any case), or null.
    const std::string* Header(const char* name) const;
};
