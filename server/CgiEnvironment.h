// The environment of a CGI child: the request's meta-variables (RFC 3875)
// and the few variables of the server's own that Windows programs need.
#pragma once

#include "ServerVariables.h"

#include <string>

struct CgiScript {
    std::string urlPath;  // "/app/run.pl": SCRIPT_NAME
    std::string pathInfo; // what follows it in the URL path, or ""
    std::string fileName; // its physical path: SCRIPT_FILENAME
};

// A Windows environment block: "NAME=value\0" entries and a final "\0".
std::string CgiEnvironmentBlock(const RequestFacts& facts, const CgiScript& script);
