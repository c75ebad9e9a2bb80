// Rules a request head must meet beyond its syntax (RFC 9110/9112): the
// protocol version, the Host header, and what a request line with a method
// the parser does not know deserves. (The framing headers: RequestFraming.)
#pragma once

#include "HttpRequest.h"

#include <cstddef>

// 0 for HTTP/1.x; 400 for the HTTP/0.9 form (a request line without a
// version, or "HTTP/0.9"), 505 for any other major version.
int VersionStatus(int major);

// 0, or 400 when the request has two Host headers, an invalid one, or none
// while it is HTTP/1.1.
int HostStatus(const HttpRequest& request);

// For input the parser refused at its method: 501 when the first line is a
// well-formed request line with a method this server does not implement,
// 400 when it is not a request line; 0 when the line is not whole yet, so
// that the rest is awaited before deciding.
int UnknownMethodStatus(const char* data, size_t size);
