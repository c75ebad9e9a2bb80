// Static files from the document root.
#pragma once

#include "Connection.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "ServerContext.h"
#include "UrlPath.h"

// GET and HEAD of a file under the root, with its content type; a directory
// is answered by its index.html (after a redirect that adds the final slash);
// anything else 404; other methods 405.
ResponseSummary ServeStaticFile(const ServerContext& server, Connection& connection, const HttpRequest& request,
                                const RequestTarget& target, bool keepAlive);
