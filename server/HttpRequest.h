// A request as read from the connection: request line, headers, and how its
// body is framed. The body itself is read later (RequestBody), except a
// chunked body, which is read and decoded whole with the head.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct HttpRequest {
    std::string method;              // "GET"
    std::string target;              // the request target as sent
    int versionMajor = 1, versionMinor = 1;
    std::vector<std::pair<std::string, std::string>> headers;  // in order received
    bool keepAlive = false;          // the client allows a further request
    bool chunked = false;
    uint64_t contentLength = 0;      // of a non-chunked body
    std::string chunkedBody;         // the decoded body of a chunked request
    bool expectContinue = false;     // "Expect: 100-continue"

    // The protocol text, "HTTP/1.1".
    std::string Protocol() const;
    // "GET /x HTTP/1.1" for the access log.
    std::string RequestLine() const;
    // The first header of that name (any case), or null.
    const std::string* Header(const char* name) const;
};
