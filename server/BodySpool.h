// A request body read to its end before it is handed on, for consumers that
// need its length first (a chunked body given to an extension, whose
// cbTotalBytes and CONTENT_LENGTH are its length) or that must not wait on
// the client (a CGI program). Up to spoolMemoryBytes stay in memory; a
// longer body goes, as it arrives, to a temporary file that is deleted when
// the spool closes it. No body is ever held whole in memory.
#pragma once

#include "Platform.h"
#include "RequestBody.h"

#include <cstddef>
#include <cstdint>
#include <string>

const size_t spoolMemoryBytes = 64 * 1024;

class BodySpool {
public:
    BodySpool() = default;
    ~BodySpool();
    BodySpool(const BodySpool&) = delete;
    BodySpool& operator=(const BodySpool&) = delete;

    // Reads `body` to its end. Answers 0, or the status to answer: the
    // body's own (400, 408, 413, or 0 with `clientGone` set when the client
    // left), or 500 when the temporary file cannot be written (logged).
    int Fill(RequestBody& body, bool& clientGone);

    uint64_t Size() const { return size; }
    // The body from its start, one read after another: the count, 0 at the
    // end, -1 when the temporary file cannot be read.
    int Read(char* destination, size_t count);
    // The temporary file (positioned at its start once Fill is done), or
    // null while the body is in memory().
    HANDLE File() const { return file; }
    const std::string& Memory() const { return memory; }

private:
    bool Write(const char* data, size_t count);

    std::string memory;
    HANDLE file = nullptr;
    uint64_t size = 0;
    uint64_t readAt = 0;
};
