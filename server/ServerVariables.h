// The server variables an extension can ask for with GetServerVariable.
#pragma once

#include "Connection.h"
#include "HttpRequest.h"
#include "ServerContext.h"
#include "UrlPath.h"

#include <cstdint>
#include <string>

// The facts of one extension request that the variables are made from.
struct RequestFacts {
    const ServerContext& server;
    const Connection& connection;
    const HttpRequest& request;
    const RequestTarget& target;
    std::string scriptName;     // URL path of the script itself
    std::string pathTranslated; // physical path of the whole URL path
    std::string scriptFileName; // physical path of the script's file
    uint64_t contentLength;     // of the body as the extension sees it
};

// The value of `name` (letters in any case), or false when the server has
// no such variable.
bool FindServerVariable(const RequestFacts& facts, const char* name, std::string& value);

// "HTTP_USER_AGENT" for "User-Agent".
std::string HeaderVariableName(const std::string& header);
