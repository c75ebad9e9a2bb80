// Reads one request head (and a chunked body) from a connection with the
// http-parser library, enforcing the server's limits.
#pragma once

#include "Connection.h"
#include "HttpRequest.h"

#include <cstdint>

struct RequestLimits {
    uint64_t maxBody;
};

enum class ReadOutcome {
    Request,    // `request` is complete up to its non-chunked body
    Incomplete, // only part of a head is here: watch for the rest
    Closed,     // the client closed or vanished before sending anything
    Error,      // answer `status` and close
};

struct ReadResult {
    ReadOutcome outcome;
    int status;  // for Error: 400, 408, 413, 414, 417, 431
};

// Largest header block (request line and headers) and request target.
const unsigned maxHeaderBlock = 16 * 1024;
const unsigned maxTargetLength = 8 * 1024;

// Called once before any request is read.
void InitRequestReader();

ReadResult ReadRequest(Connection& connection, const RequestLimits& limits, HttpRequest& request);

// Sends "100 Continue" when the client waits for it; once per request.
void SendContinueIfExpected(Connection& connection, HttpRequest& request);
