// The phases of a request: read the head, parse and confine the target,
// route it to a script map's extension or to the static files, log it.
// Pipelined requests already in the buffer are served in turn.
#include "RequestDispatch.h"

#include "IsapiRequest.h"
#include "Log.h"
#include "RequestReader.h"
#include "Shutdown.h"
#include "StaticFiles.h"
#include "UrlPath.h"

namespace {

void LogRequest(ServerContext& server, const Connection& connection, const HttpRequest& request,
                const SYSTEMTIME& received, const ResponseSummary& summary) {
    AccessLogEntry entry;
    entry.remoteHost = connection.PeerAddress();
    entry.received = received;
    entry.requestLine = request.RequestLine();
    entry.status = summary.status;
    entry.bodyBytes = summary.bodyBytes;
    server.accessLog.Write(entry);
    CountAnsweredRequest(server.options.maxRequests);
}

ResponseSummary ServeExtension(ServerContext& server, Connection& connection, HttpRequest& request,
                               const RequestTarget& target, IsapiExtension& extension, size_t scriptSegment) {
    if (!extension.Loaded()) {
        LogError("%s %s: 500, extension %s is not loaded: %s", request.method.c_str(), target.path.c_str(),
                 extension.Path().c_str(), extension.Failure().c_str());
        bool keepAlive = request.keepAlive && !request.chunked && request.contentLength == 0;
        return SendErrorPage(connection, 500, keepAlive, request.method == "HEAD");
    }
    IsapiRequest isapi(server, connection, request, target, scriptSegment);
    return isapi.Run(extension);
}

ResponseSummary ServeRequest(ServerContext& server, Connection& connection, HttpRequest& request) {
    RequestTarget target;
    if (int status = ParseRequestTarget(request.target, target))
        return SendErrorPage(connection, status, false, request.method == "HEAD");
    size_t scriptSegment = 0;
    if (IsapiExtension* extension = server.scripts.Match(target.segments, scriptSegment))
        return ServeExtension(server, connection, request, target, *extension, scriptSegment);
    ResponseSummary summary = ServeStaticFile(server, connection, request, target);
    // A body the static files did not read would be taken for the next request.
    if (!request.chunked && request.contentLength > 0) summary.keepAlive = false;
    return summary;
}

}  // namespace

AfterRequests ServeConnection(ServerContext& server, Connection& connection) {
    for (;;) {
        HttpRequest request;
        ReadResult read = ReadRequest(connection, server.limits, request);
        SYSTEMTIME received;
        GetSystemTime(&received);
        if (read.outcome == ReadOutcome::Closed) return AfterRequests::Close;
        if (read.outcome == ReadOutcome::Incomplete) return AfterRequests::Idle;
        ResponseSummary summary;
        if (read.outcome == ReadOutcome::Error) {
            summary = SendErrorPage(connection, read.status, false, false);
        } else {
            summary = ServeRequest(server, connection, request);
        }
        LogRequest(server, connection, request, received, summary);
        if (!summary.keepAlive || connection.Broken() || ShutdownRequested()) return AfterRequests::Close;
        if (connection.Size() == 0) return AfterRequests::Idle;  // else a pipelined request
    }
}
