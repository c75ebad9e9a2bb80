// Serving one request the classic CGI way: the script's program as a child
// process with the meta-variables as its environment, the body on its
// standard input and its standard output parsed as a CGI response.
#pragma once

#include "Connection.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "ServerContext.h"
#include "UrlPath.h"

#include <string>

ResponseSummary ServeCgi(ServerContext& server, Connection& connection, HttpRequest& request,
                         const RequestTarget& target, const std::string& program, size_t scriptSegment);
