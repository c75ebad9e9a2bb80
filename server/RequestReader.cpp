// Glue between the connection and http-parser. The parser is run over the
// connection's buffered input; its callbacks collect the request line and the
// headers. The body, however it is framed, is left unread in the connection
// (on_headers_complete answers "skip body") for RequestBody, which reads it
// by the framing ReadRequestFraming found in the head: the parser's own
// reading of those headers is never used, so that no two readings can
// differ. The parser is paused at the end of each message so that pipelined
// requests stay in the buffer.
#include "RequestReader.h"

#include "RequestFraming.h"
#include "RequestRules.h"
#include "http_parser.h"

#include <cstring>
#include <strings.h>

namespace {

struct ParseState {
    HttpRequest* request;
    const RequestLimits* limits;
    const char* input; // what the parser runs over, from the head's start
    size_t inputSize;
    bool lastWasValue = false;
    bool messageDone = false;
    int failStatus = 0; // set by a callback that refuses the request
};

ParseState* StateOf(http_parser* p)
{
    return static_cast<ParseState*>(p->data);
}

int OnUrl(http_parser* p, const char* at, size_t length)
{
    ParseState* s = StateOf(p);
    if (s->request->target.size() + length > maxTargetLength) {
        s->failStatus = 414;
        return 1;
    }
    s->request->target.append(at, length);
    return 0;
}

int OnHeaderField(http_parser* p, const char* at, size_t length)
{
    ParseState* s = StateOf(p);
    if (s->lastWasValue || s->request->headers.empty())
        s->request->headers.emplace_back();
    s->request->headers.back().first.append(at, length);
    s->lastWasValue = false;
    return 0;
}

int OnHeaderValue(http_parser* p, const char* at, size_t length)
{
    ParseState* s = StateOf(p);
    s->request->headers.back().second.append(at, length);
    s->lastWasValue = true;
    return 0;
}

int OnHeadersComplete(http_parser* p)
{
    ParseState* s = StateOf(p);
    HttpRequest& r = *s->request;
    r.method = http_method_str(static_cast<http_method>(p->method));
    r.versionMajor = p->http_major;
    // A later 1.x is served as 1.1, the highest this server speaks, so that
    // no response (nor SERVER_PROTOCOL) names a version it does not.
    r.versionMinor = p->http_major == 1 && p->http_minor > 1 ? 1 : p->http_minor;
    r.keepAlive = http_should_keep_alive(p) != 0;
    if (int status = VersionStatus(p->http_major)) {
        s->failStatus = status;
        return -1;
    }
    if (int status = HostStatus(r)) {
        s->failStatus = status;
        return -1;
    }
    if (const std::string* expect = r.Header("Expect")) {
        if (strcasecmp(expect->c_str(), "100-continue") != 0) {
            s->failStatus = 417;
            return -1;
        }
        r.expectContinue = p->http_major == 1 && p->http_minor >= 1;
    }
    RequestFraming framing;
    if (int status = ReadRequestFraming(s->input, s->inputSize, s->limits->maxBody, framing)) {
        s->failStatus = status;
        return -1;
    }
    r.chunked = framing.chunked;
    r.contentLength = framing.length;
    return 1; // the body stays in the connection for RequestBody
}

int OnMessageComplete(http_parser* p)
{
    StateOf(p)->messageDone = true;
    http_parser_pause(p, 1);
    return 0;
}

http_parser_settings MakeSettings()
{
    http_parser_settings s;
    http_parser_settings_init(&s);
    s.on_url = OnUrl;
    s.on_header_field = OnHeaderField;
    s.on_header_value = OnHeaderValue;
    s.on_headers_complete = OnHeadersComplete;
    s.on_message_complete = OnMessageComplete;
    return s;
}

const http_parser_settings settings = MakeSettings();

int StatusForParserError(http_errno error)
{
    return error == HPE_HEADER_OVERFLOW ? 431 : 400;
}

} // namespace

void InitRequestReader()
{
    http_parser_set_max_header_size(maxHeaderBlock);
}

uint64_t BodyDeadline(uint64_t start, int timeoutSeconds, const RequestLimits& limits, uint64_t bytes)
{
    uint64_t rate = limits.minBodyRate ? limits.minBodyRate : 1;
    return start + static_cast<uint64_t>(timeoutSeconds) * 1000 + bytes / rate * 1000 + bytes % rate * 1000 / rate;
}

void SendContinueIfExpected(Connection& connection, HttpRequest& request)
{
    if (!request.expectContinue)
        return;
    request.expectContinue = false;
    static const char line[] = "HTTP/1.1 100 Continue\r\n\r\n";
    connection.SendAll(line, sizeof line - 1);
}

namespace {

void StartParser(http_parser& parser, ParseState& state, HttpRequest& request, const RequestLimits& limits,
                 const Connection& connection)
{
    request = HttpRequest();
    state = ParseState();
    state.request = &request;
    state.limits = &limits;
    state.input = connection.Data();
    state.inputSize = connection.Size();
    http_parser_init(&parser, HTTP_REQUEST);
    parser.data = &state;
}

ReadResult ParserFailure(const http_parser& parser, const ParseState& state)
{
    http_errno error = HTTP_PARSER_ERRNO(&parser);
    return {ReadOutcome::Error, state.failStatus ? state.failStatus : StatusForParserError(error)};
}

// The parser stops at the first letter of a method it does not know; what
// the line is (a request with another method: 501, or none: 400) shows only
// once it is whole. 0 while it is not (and may still grow).
int UnknownMethodStatusOf(const http_parser& parser, const Connection& connection)
{
    if (HTTP_PARSER_ERRNO(&parser) != HPE_INVALID_METHOD)
        return -1;
    int status = UnknownMethodStatus(connection.Data(), connection.Size());
    if (status == 0 && connection.Size() >= maxTargetLength + 64)
        return 414;
    return status;
}

// Reads what the socket has now; false with `result` set when the client
// closed, failed or was too slow.
bool FillNow(Connection& connection, ReadResult& result)
{
    int n = connection.Fill();
    if (n > 0)
        return true;
    bool started = connection.Size() > 0;
    if (n == 0)
        result = {started ? ReadOutcome::Error : ReadOutcome::Closed, 400};
    else if (connection.LastError() == WSAETIMEDOUT)
        result = {ReadOutcome::Error, 408};
    else
        result = {ReadOutcome::Closed, 0};
    return false;
}

} // namespace

// The head is parsed from the start of the buffer each time more of it has
// arrived, and nothing is consumed until it is whole; while it is not, the
// connection goes back to the poller (Incomplete) instead of holding a
// worker.
ReadResult ReadRequest(Connection& connection, const RequestLimits& limits, HttpRequest& request)
{
    http_parser parser;
    ParseState state;
    ReadResult result{ReadOutcome::Closed, 0};
    for (bool first = true;; first = false) {
        if (connection.Size() > 0 && !connection.waitingForMore) {
            StartParser(parser, state, request, limits, connection);
            size_t used = http_parser_execute(&parser, &settings, connection.Data(), connection.Size());
            if (state.failStatus)
                return ParserFailure(parser, state);
            if (state.messageDone) {
                connection.Consume(used);
                connection.headStarted = 0;
                return {ReadOutcome::Request, 0};
            }
            int methodStatus = UnknownMethodStatusOf(parser, connection);
            if (methodStatus > 0)
                return {ReadOutcome::Error, methodStatus};
            if (methodStatus < 0 && HTTP_PARSER_ERRNO(&parser) != HPE_OK)
                return ParserFailure(parser, state);
            connection.waitingForMore = true;
            uint64_t now = GetTickCount64();
            if (connection.headStarted == 0)
                connection.headStarted = now;
            // The poller times out a head only while no piece of it waits;
            // a client whose pieces always wait when it looks is timed out
            // here.
            if (now - connection.headStarted >= static_cast<uint64_t>(connection.TimeoutSeconds()) * 1000)
                return {ReadOutcome::Error, 408};
        }
        // The caller hands over a connection with input waiting, so the
        // first read of an empty buffer does not block; later ones are made
        // only when the socket has something.
        bool inputWaiting = first && connection.Size() == 0;
        if (!inputWaiting && !connection.WaitForInput(0))
            return {ReadOutcome::Incomplete, 0};
        if (!FillNow(connection, result))
            return result;
    }
}
