// The phases of a request: read the head, parse and confine the target,
// route it to a script map's extension, a CGI program or the static files,
// log it.
// Pipelined requests already in the buffer are served in turn.
#include "RequestDispatch.h"

#include "CgiRequest.h"
#include "IsapiRequest.h"
#include "Log.h"
#include "RequestReader.h"
#include "RequestsInFlight.h"
#include "Shutdown.h"
#include "StaticFiles.h"
#include "UrlPath.h"

#include <memory>
#include <new>

namespace {

// What "OPTIONS *" answers: static files take GET and HEAD, scripts also
// POST and the other methods their extension or program handles.
const char serverMethods[] = "GET, HEAD, POST, OPTIONS";

void LogRequest(ServerContext& server, const Connection& connection, const HttpRequest& request,
                const SYSTEMTIME& received, const ResponseSummary& summary)
{
    AccessLogEntry entry;
    entry.remoteHost = connection.PeerAddress();
    entry.received = received;
    entry.requestLine = request.RequestLine();
    entry.status = summary.status;
    entry.bodyBytes = summary.bodyBytes;
    server.accessLog.Write(entry);
    CountAnsweredRequest(server.options.maxRequests);
}

// True when the request has no body that would be left unread in the
// connection (and taken for the next request) by a handler that reads none.
bool BodyRead(const HttpRequest& request)
{
    return !request.chunked && request.contentLength == 0;
}

ResponseSummary ServeExtension(ServerContext& server, Connection& connection, HttpRequest& request,
                               const RequestTarget& target, IsapiExtension& extension, size_t scriptSegment)
{
    bool keepAlive = request.keepAlive && BodyRead(request) && !ShutdownRequested();
    bool headOnly = request.method == "HEAD";
    // The extension is given the physical path; one longer than Windows
    // allows would reach it cut short.
    std::string physical;
    if (!PhysicalPath(server.options.root, target.segments, target.trailingSlash, physical))
        return SendErrorPage(connection, 414, false, headOnly);
    // A script outside the root (through a link) or among the server's own
    // files is not run.
    std::string script;
    std::vector<std::string> scriptSegments(target.segments.begin(), target.segments.begin() + scriptSegment + 1);
    if (PhysicalPath(server.options.root, scriptSegments, false, script) && !server.paths.MayServePath(script))
        return SendErrorPage(connection, 404, keepAlive, headOnly);
    if (!extension.Loaded()) {
        LogForRequest(LogLevel::Error, connection, &request, "500, extension %s is not loaded: %s",
                      extension.Path().c_str(), extension.Failure().c_str());
        return SendErrorPage(connection, 500, keepAlive, headOnly);
    }
    auto isapi = std::make_unique<IsapiRequest>(server, connection, request, target, scriptSegment);
    ResponseSummary summary = isapi->Run(extension);
    // Its control block stays the extension's (see IsapiRequest.h).
    if (isapi->Abandoned())
        isapi.release();
    return summary;
}

// "OPTIONS *" asks about the server as a whole (RFC 9110, 9.3.7): the
// answer names the methods it serves and has no content. The asterisk
// form names no resource for any other method.
ResponseSummary ServeServerOptions(Connection& connection, const HttpRequest& request)
{
    if (request.method != "OPTIONS")
        return SendErrorPage(connection, 400, false, request.method == "HEAD");
    ResponseSummary summary;
    summary.status = 200;
    bool keepAlive = request.keepAlive && BodyRead(request) && !ShutdownRequested();
    std::string head = ResponseHead(200, "Allow: " + std::string(serverMethods) + "\r\n", 0, keepAlive);
    summary.keepAlive = connection.SendAll(head.data(), head.size()) && keepAlive;
    return summary;
}

ResponseSummary ServeRequest(ServerContext& server, Connection& connection, HttpRequest& request)
{
    RequestInFlight listed(connection, request);
    if (request.target == "*")
        return ServeServerOptions(connection, request);
    RequestTarget target;
    if (int status = ParseRequestTarget(request.target, target))
        return SendErrorPage(connection, status, false, request.method == "HEAD");
    size_t scriptSegment = 0;
    if (IsapiExtension* extension = server.scripts.Match(target.segments, scriptSegment))
        return ServeExtension(server, connection, request, target, *extension, scriptSegment);
    if (const std::string* program = server.cgi.Match(target.segments, scriptSegment))
        return ServeCgi(server, connection, request, target, *program, scriptSegment);
    // A body the static files do not read would be taken for the next
    // request, so the connection closes after the answer, and says so.
    bool keepAlive = request.keepAlive && BodyRead(request) && !ShutdownRequested();
    return ServeStaticFile(server, connection, request, target, keepAlive);
}

// A request whose serving could not get the memory it needed ends with 503
// (when nothing of an answer went out yet) and the connection closes; the
// server serves on.
void AnswerOutOfMemory(Connection& connection, const HttpRequest& request, uint64_t sentBefore)
{
    LogForRequest(LogLevel::Error, connection, &request, "503, out of memory");
    if (connection.Sent() != sentBefore)
        return;
    try {
        SendErrorPage(connection, 503, false, false);
    } catch (const std::bad_alloc&) {
    }
}

} // namespace

AfterRequests ServeConnection(ServerContext& server, Connection& connection)
{
    for (;;) {
        HttpRequest request;
        uint64_t sentBefore = connection.Sent();
        try {
            ReadResult read = ReadRequest(connection, server.limits, request);
            SYSTEMTIME received;
            GetSystemTime(&received);
            if (read.outcome == ReadOutcome::Closed)
                return AfterRequests::Close;
            if (read.outcome == ReadOutcome::Incomplete)
                return AfterRequests::Idle;
            ResponseSummary summary;
            if (read.outcome == ReadOutcome::Error) {
                summary = SendErrorPage(connection, read.status, false, false);
            } else {
                summary = ServeRequest(server, connection, request);
            }
            LogRequest(server, connection, request, received, summary);
            connection.answered = true;
            if (!summary.keepAlive || connection.Broken() || ShutdownRequested())
                return AfterRequests::Close;
            if (connection.Size() == 0)
                return AfterRequests::Idle; // else a pipelined request
        } catch (const std::bad_alloc&) {
            AnswerOutOfMemory(connection, request, sentBefore);
            return AfterRequests::Close;
        }
    }
}
