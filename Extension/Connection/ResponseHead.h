// Reading of the CGI header block a script writes in front of its body: the
// header fields, the status they ask for, and where the body begins. The
// response head sent to the client is built from the result.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace ResponseHead {

enum class State {
    Incomplete, // no empty line yet: more output may complete the block
    Complete,   // a whole block (or, at the end of the output, the fields there are)
    Malformed   // the output does not begin with header fields
};

struct Head {
    State state = State::Incomplete;
    size_t bodyStart = 0; // where the body begins in the text (Complete)
    DWORD status = 200;
    std::string reason = "OK";
    std::vector<std::string> fields; // "Name: value", no line ends; Status left out
    bool hasDate = false;
    bool hasServer = false;
    std::string problem; // what was wrong (Malformed)
};

// Reads `length` bytes of `text`, the script's output so far. With `atEnd`
// the output is over: header lines without an empty line after them are a
// complete block. Lines may end in LF or CR LF. The first line may be a
// status line of the script's own ("HTTP/1.0 404 Not Found"); a "Status:"
// field sets the status and its reason phrase (the usual phrase when it has
// none); a "Location:" field without a status makes a 302 redirect.
Head Read(const char* text, size_t length, bool atEnd);

// The usual reason phrase of an HTTP status.
const char* ReasonPhrase(DWORD status);

} // namespace ResponseHead
