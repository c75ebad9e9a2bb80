// The access log: one Common Log Format line per answered request.
#pragma once

#include "Platform.h"

#include <cstdint>
#include <string>

struct AccessLogEntry {
    std::string remoteHost;
    SYSTEMTIME received{};   // UTC time the request arrived
    std::string requestLine; // "GET /x HTTP/1.1", or empty when none was read
    int status = 0;
    uint64_t bodyBytes = 0; // response body bytes sent, headers not counted
};

class AccessLog {
public:
    // Opens `path` for appending, or uses standard output when it is empty.
    bool Open(const std::string& path, std::string& error);
    void Write(const AccessLogEntry& entry);
    void Close();

private:
    HANDLE file = INVALID_HANDLE_VALUE;
    bool ownsFile = false;
    CRITICAL_SECTION lock;
    bool lockReady = false;
};
