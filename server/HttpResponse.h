// Responses the server makes itself: a head with Content-Length (persistent
// HTTP/1.1 connections) and short error pages.
#pragma once

#include "Connection.h"

#include <cstdint>
#include <string>

// "Tobrin-Server/1.0", the Server header and SERVER_SOFTWARE.
extern const char serverSoftware[];

const char* StatusText(int status);

// What a response amounted to, for the access log and the connection.
struct ResponseSummary {
    int status = 0;
    uint64_t bodyBytes = 0;
    bool keepAlive = false; // the connection may carry a further request
};

// "HTTP/1.1 200 OK\r\nServer: ..\r\nDate: ..\r\n" + `extraHeaders` +
// Content-Length and Connection headers and the empty line.
std::string ResponseHead(int status, const std::string& extraHeaders, uint64_t contentLength, bool keepAlive);

// Sends a short HTML page for `status`. The body is left out for HEAD.
ResponseSummary SendErrorPage(Connection& connection, int status, bool keepAlive, bool headOnly,
                              const std::string& extraHeaders = std::string());
