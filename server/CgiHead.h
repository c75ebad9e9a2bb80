// The head a CGI script writes before its body (RFC 3875, section 6):
// header fields, "Status:" and "Location:" read by the server, ended by an
// empty line.
#pragma once

#include <cstdint>
#include <string>

struct CgiHead {
    int status = 200;
    std::string reason; // of the status line
    std::string fields; // the script's fields, CR LF ended, without Status
    bool hasLength = false;
    bool hasDate = false;   // the script sent its own Date (or Server):
    bool hasServer = false; // the server then sends none of its own
    uint64_t length = 0;    // its Content-Length
};

enum class CgiHeadResult { Incomplete, Whole, Malformed };

// Parses the head at the start of `output`. Whole: `headSize` is the bytes
// it took, the body follows. Incomplete: more output is needed (at the end
// of the output, call with `ended` set: fields that end with the output
// are taken as a whole head). Malformed: `problem` says why.
CgiHeadResult ParseCgiHead(const std::string& output, bool ended, CgiHead& head, size_t& headSize,
                           std::string& problem);
