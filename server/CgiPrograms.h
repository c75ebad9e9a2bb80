// The CGI maps: file-name extensions whose scripts run the classic CGI way,
// as a child process per request (--cgi .EXT=PROGRAM).
#pragma once

#include "ServerOptions.h"

#include <string>
#include <vector>

class CgiPrograms {
public:
    // Resolves each program once: a path is made absolute, a bare name is
    // looked up on PATH. A program that cannot be found is kept with an
    // empty path and logged; its URLs answer 500.
    void Resolve(const std::vector<CgiMapping>& mappings);

    // The program for the first segment whose name ends in a mapped
    // extension (letters in any case), with that segment's index; or null.
    const std::string* Match(const std::vector<std::string>& segments, size_t& scriptSegment) const;

private:
    std::vector<CgiMapping> entries;
};
