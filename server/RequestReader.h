// Reads one request head from a connection with the http-parser library,
// enforcing the server's limits; the body is left for RequestBody.
#pragma once

#include "Connection.h"
#include "HttpRequest.h"

#include <cstdint>

struct RequestLimits {
    uint64_t maxBody;
    uint64_t minBodyRate; // bytes per second a body must arrive at, on average
};

// The tick count by which `bytes` of a body that began at tick `start` must
// have arrived: the time-out, plus the time those bytes take at the minimum
// rate. A client that sends a byte now and then cannot hold a worker for
// longer, while every client that sends at the rate gets its whole body in.
uint64_t BodyDeadline(uint64_t start, int timeoutSeconds, const RequestLimits& limits, uint64_t bytes);

enum class ReadOutcome {
    Request,    // `request` is complete up to its body
    Incomplete, // only part of a head is here: watch for the rest
    Closed,     // the client closed or vanished before sending anything
    Error,      // answer `status` and close
};

struct ReadResult {
    ReadOutcome outcome;
    int status; // for Error: 400, 408, 413, 414, 417, 431, 501, 505
};

// Largest header block (request line and headers) and request target.
const unsigned maxHeaderBlock = 16 * 1024;
const unsigned maxTargetLength = 8 * 1024;

// Called once before any request is read.
void InitRequestReader();

ReadResult ReadRequest(Connection& connection, const RequestLimits& limits, HttpRequest& request);

// Sends "100 Continue" when the client waits for it; once per request.
void SendContinueIfExpected(Connection& connection, HttpRequest& request);
