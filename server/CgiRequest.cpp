// The phases of a CGI request: find the script, spool the body, start
// the child, read and check its head, relay its body, and end the child.
//
// A body whose length the script gave goes out as it is on a persistent
// connection; without one an HTTP/1.1 client gets it chunked, others until
// the connection closes. A child that fails before its head is whole, runs
// out of time, or writes something that is not a CGI head answers 500, with
// a line in the server's log.
#include "CgiRequest.h"

#include "CgiEnvironment.h"
#include "CgiHead.h"
#include "CgiProcess.h"
#include "HttpDate.h"
#include "BodySpool.h"
#include "Log.h"
#include "RequestBody.h"
#include "Shutdown.h"

#include <cstdio>

namespace {

const size_t readChunk = 64 * 1024;

bool ScriptOf(const ServerContext& server, const RequestTarget& target, size_t scriptSegment, CgiScript& script,
              std::string& folder)
{
    std::vector<std::string> scriptSegments(target.segments.begin(), target.segments.begin() + scriptSegment + 1);
    if (!PhysicalPath(server.options.root, scriptSegments, false, script.fileName))
        return false;
    script.urlPath = JoinUrlPath(target.segments, scriptSegment + 1, false);
    if (scriptSegment + 1 < target.segments.size() || target.trailingSlash) {
        std::vector<std::string> rest(target.segments.begin() + scriptSegment + 1, target.segments.end());
        script.pathInfo = JoinUrlPath(rest, rest.size(), target.trailingSlash);
    }
    folder = script.fileName.substr(0, script.fileName.find_last_of('\\'));
    if (folder.size() == 2)
        folder += '\\'; // a drive root
    DWORD attributes = GetFileAttributesA(script.fileName.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
           server.paths.MayServePath(script.fileName);
}

// The response body's framing, and sending it.
class BodySender {
public:
    BodySender(Connection& c, bool chunked, bool headOnly, const CgiHead& head)
        : connection(c),
          chunked(chunked),
          headOnly(headOnly),
          limited(head.hasLength),
          left(head.length)
    {
    }

    bool Send(const char* data, size_t size)
    {
        if (headOnly || size == 0)
            return true;
        if (limited) {
            if (size > left)
                size = static_cast<size_t>(left); // more than it said: the rest is dropped
            left -= size;
            if (size == 0)
                return true;
        }
        sent += size;
        if (!chunked)
            return connection.SendAll(data, size);
        char line[32];
        int n = snprintf(line, sizeof line, "%zx\r\n", size);
        return connection.SendAll(line, n) && connection.SendAll(data, size) && connection.SendAll("\r\n", 2);
    }

    // True when the body went out whole and framed, so the connection can
    // carry a further request.
    bool End()
    {
        if (headOnly)
            return true;
        if (chunked)
            return connection.SendAll("0\r\n\r\n", 5);
        return limited && left == 0;
    }

    uint64_t Sent() const { return sent; }

private:
    Connection& connection;
    bool chunked, headOnly, limited;
    uint64_t left;
    uint64_t sent = 0;
};

ResponseSummary Fail(Connection& connection, const HttpRequest& request, const CgiScript& script, int status,
                     const char* what, const std::string& detail = std::string())
{
    LogForRequest(LogLevel::Error, connection, &request, "cgi %s: %d, %s%s%s", script.urlPath.c_str(), status, what,
                  detail.empty() ? "" : ": ", detail.c_str());
    return SendErrorPage(connection, status, false, request.method == "HEAD");
}

} // namespace

ResponseSummary ServeCgi(ServerContext& server, Connection& connection, HttpRequest& request,
                         const RequestTarget& target, const std::string& program, size_t scriptSegment)
{
    CgiScript script;
    std::string folder;
    bool headOnly = request.method == "HEAD";
    if (!ScriptOf(server, target, scriptSegment, script, folder))
        return SendErrorPage(connection, 404, false, headOnly);
    if (program.empty())
        return Fail(connection, request, script, 500, "its CGI program was not found");

    // The whole body first: the child then never waits on a slow client,
    // and the connection is the worker's alone while the child runs. A
    // long body waits in a temporary file, which becomes the child's
    // standard input.
    RequestBody body(connection, request, server.limits);
    BodySpool spool;
    bool gone = false;
    if (int status = spool.Fill(body, gone))
        return SendErrorPage(connection, status, false, headOnly);
    if (gone) {
        ResponseSummary summary;
        summary.status = 400; // the client left while sending its body
        return summary;
    }

    RequestFacts facts{server,         connection,      request,         target,
                       script.urlPath, script.fileName, script.fileName, spool.Size()};
    CgiProcess child;
    child.LogAs(RequestContext(connection, &request));
    DWORD error = 0;
    if (!child.Start(program, script.fileName, folder, CgiEnvironmentBlock(facts, script), spool.File(),
                     spool.File() ? std::string() : spool.Memory(), server.options.timeoutSeconds, error))
        return Fail(connection, request, script, 500, "cannot start its program", std::to_string(error));

    // The head.
    std::string output;
    std::vector<char> buffer(readChunk);
    CgiHead head;
    size_t headSize = 0;
    std::string problem;
    CgiHeadResult parsed = CgiHeadResult::Incomplete;
    while (parsed == CgiHeadResult::Incomplete) {
        size_t got = child.Read(buffer.data(), buffer.size());
        output.append(buffer.data(), got);
        if (got == 0 && output.empty()) {
            DWORD code = child.Finish();
            if (child.TimedOut())
                return Fail(connection, request, script, 500, "ran out of time");
            return Fail(connection, request, script, 500, "wrote no output", "exit code " + std::to_string(code));
        }
        parsed = ParseCgiHead(output, got == 0, head, headSize, problem);
    }
    if (parsed == CgiHeadResult::Malformed) {
        child.Finish();
        return Fail(connection, request, script, 500, "wrote no proper CGI head", problem);
    }

    bool chunked =
        !head.hasLength && !headOnly && request.versionMajor == 1 && request.versionMinor >= 1 && request.keepAlive;
    bool mayKeep = request.keepAlive && !ShutdownRequested() && (head.hasLength || chunked || headOnly);
    // One Date and one Server field: the script's own where it sent them.
    std::string response = "HTTP/1.1 " + std::to_string(head.status) + " " + head.reason + "\r\n";
    if (!head.hasServer)
        response += std::string("Server: ") + serverSoftware + "\r\n";
    if (!head.hasDate)
        response += "Date: " + HttpDateNow() + "\r\n";
    response += head.fields;
    if (chunked)
        response += "Transfer-Encoding: chunked\r\n";
    response += mayKeep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";

    ResponseSummary summary;
    summary.status = head.status;
    BodySender sender(connection, chunked, headOnly, head);
    bool sending = connection.SendAll(response.data(), response.size()) &&
                   sender.Send(output.data() + headSize, output.size() - headSize);
    // The rest of the body; what a gone client no longer takes is read and
    // dropped so that the child can finish.
    for (size_t got; (got = child.Read(buffer.data(), buffer.size())) > 0;)
        sending = sending && sender.Send(buffer.data(), got);
    DWORD code = child.Finish();
    if (child.TimedOut()) {
        LogForRequest(LogLevel::Error, connection, &request, "cgi %s: ran out of time after its head",
                      script.urlPath.c_str());
        sending = false; // a chunked body stays unterminated: the client sees it cut short
    } else if (code != 0) {
        LogForRequest(LogLevel::Warn, connection, &request, "cgi %s: exit code %lu", script.urlPath.c_str(), code);
    }
    summary.keepAlive = sending && sender.End() && mayKeep;
    summary.bodyBytes = sender.Sent();
    return summary;
}
