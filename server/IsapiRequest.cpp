// Serving one request through an ISAPI extension.
//
// The extension writes its own status line and headers; its output goes out
// as ExtensionOutput frames it: kept-alive HTTP/1.1 connections get the body
// by its Content-Length or in chunks, others are closed after it (and a
// HEAD response has no body). When it returns HSE_STATUS_ERROR having written
// nothing, the server answers a short page with dwHttpStatusCode (a 200
// becomes 500).
#include "IsapiRequest.h"

#include "HttpDate.h"
#include "IsapiCallbacks.h"
#include "IsapiRequestTable.h"
#include "Log.h"
#include "Shutdown.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace {

std::string ScriptNameOf(const RequestTarget& t, size_t scriptSegment)
{
    return JoinUrlPath(t.segments, scriptSegment + 1, false);
}

std::string PathTranslatedOf(const ServerContext& s, const RequestTarget& t)
{
    std::string path;
    PhysicalPath(s.options.root, t.segments, t.trailingSlash, path);
    return path;
}

std::string ScriptFileOf(const ServerContext& s, const RequestTarget& t, size_t scriptSegment)
{
    std::vector<std::string> segments(t.segments.begin(), t.segments.begin() + scriptSegment + 1);
    std::string path;
    PhysicalPath(s.options.root, segments, false, path);
    return path;
}

} // namespace

IsapiRequest::IsapiRequest(ServerContext& s, Connection& c, HttpRequest& r, const RequestTarget& t,
                           size_t scriptSegment)
    : server(s),
      connection(c),
      request(r),
      body(c, r, s.limits),
      facts{s,
            c,
            r,
            t,
            ScriptNameOf(t, scriptSegment),
            PathTranslatedOf(s, t),
            ScriptFileOf(s, t, scriptSegment),
            body.Total()},
      method(r.method),
      query(t.query),
      pathInfo(t.path),
      pathTranslated(facts.pathTranslated),
      output(c, r.method == "HEAD", r.keepAlive && (r.versionMajor > 1 || r.versionMinor >= 1) && !ShutdownRequested())
{
    const std::string* type = r.Header("Content-Type");
    contentType = type ? *type : "";
    ecb.cbSize = sizeof ecb;
    ecb.dwVersion = HSE_VERSION;
    ecb.ConnID = IsapiRequestTable::Add(this);
    ecb.dwHttpStatusCode = 200;
    ecb.lpszMethod = &method[0];
    ecb.lpszQueryString = &query[0];
    ecb.lpszPathInfo = &pathInfo[0];
    ecb.lpszPathTranslated = &pathTranslated[0];
    ecb.cbTotalBytes = static_cast<DWORD>(body.Total());
    ecb.lpszContentType = &contentType[0];
    InstallIsapiCallbacks(ecb);
}

// A callback under way (a thread of the extension's own) ends before the
// request does; later ones are refused.
IsapiRequest::~IsapiRequest()
{
    IsapiRequestTable::Remove(ecb.ConnID);
}

int IsapiRequest::ReadBody(char* destination, size_t size)
{
    return spooled ? spool.Read(destination, size) : body.Read(destination, size);
}

bool IsapiRequest::Preload(int& failStatus)
{
    // A chunked body's length shows only at its end, and the extension is
    // given it (cbTotalBytes, CONTENT_LENGTH): the body is spooled first.
    if (body.Chunked()) {
        bool gone = false;
        failStatus = spool.Fill(body, gone);
        if (failStatus || gone)
            return false;
        spooled = true;
        ecb.cbTotalBytes = static_cast<DWORD>(spool.Size());
        facts.contentLength = spool.Size();
    }
    uint64_t length = spooled ? spool.Size() : body.Total();
    size_t n = length < isapiPreloadLimit ? static_cast<size_t>(length) : isapiPreloadLimit;
    preload.resize(n);
    for (size_t got = 0; got < n;) {
        int read = ReadBody(preload.data() + got, n - got);
        if (read <= 0) {
            failStatus = read < 0 ? body.FailStatus() : 0;
            if (read < 0 && spooled)
                failStatus = 500;
            return false;
        }
        got += read;
    }
    ecb.cbAvailable = static_cast<DWORD>(n);
    ecb.lpbData = n ? reinterpret_cast<LPBYTE>(preload.data()) : nullptr;
    return true;
}

ResponseSummary IsapiRequest::Run(IsapiExtension& extension)
{
    ResponseSummary summary;
    int failStatus = 0;
    if (!Preload(failStatus)) {
        if (failStatus)
            return SendErrorPage(connection, failStatus, false, request.method == "HEAD");
        summary.status = 400; // the client left while sending its body
        return summary;
    }
    Called();
    DWORD result = extension.CallHttpExtensionProc(&ecb);
    if (result == HSE_STATUS_PENDING && !WaitForDoneWithSession()) {
        // The extension holds the request and does nothing with it: the
        // worker is freed, the client let go, and what the extension does
        // with it later fails.
        LogForRequest(LogLevel::Error, connection, &request,
                      "extension %s left its request pending (HSE_STATUS_PENDING) and neither ended it "
                      "(HSE_REQ_DONE_WITH_SESSION) nor called back for %d s: connection closed",
                      extension.Path().c_str(), server.options.timeoutSeconds);
        connection.Abort();
        output.Finish();
        IsapiRequestTable::Remove(ecb.ConnID);
        abandoned = true;
        summary.status = output.Written() ? output.Status() : 500;
        summary.bodyBytes = output.BodyBytes();
        return summary;
    }
    output.Finish();
    bool outOfMemory = outOfMemoryIn != nullptr;
    if (outOfMemory)
        LogForRequest(LogLevel::Error, connection, &request, "%s: out of memory; the response was abandoned",
                      outOfMemoryIn);

    if (output.Written() == 0 || (outOfMemory && !output.AnySent())) {
        int status = static_cast<int>(ecb.dwHttpStatusCode);
        if (status < 100 || status > 999 || (status == 200 && result == HSE_STATUS_ERROR))
            status = 500;
        if (outOfMemory)
            status = 503;
        // The extension gave up on a body that came too slowly.
        if (body.TimedOut())
            status = 408;
        bool keepAlive = request.keepAlive && body.Ended() && !ShutdownRequested();
        return SendErrorPage(connection, status, keepAlive, request.method == "HEAD");
    }
    summary.status = output.Status();
    if (summary.status == 0)
        summary.status = static_cast<int>(ecb.dwHttpStatusCode);
    summary.bodyBytes = output.BodyBytes();
    // A body the extension left unread would be taken for the next request.
    summary.keepAlive =
        output.KeepsConnection() && body.Ended() && !body.TimedOut() && !connection.Broken() && !ShutdownRequested();
    return summary;
}

void IsapiRequest::OutOfMemory(const char* name)
{
    // Logged when the extension has returned: while memory is short, even
    // the log's write may fail.
    if (!outOfMemoryIn)
        outOfMemoryIn = name;
    output.Abandon();
}

bool IsapiRequest::SendBytes(const char* data, size_t size)
{
    // A body not read to its end (or a shut-down) ends the connection after
    // the response, so the head about to go out must not promise more.
    if (!body.Ended() || ShutdownRequested())
        output.CloseAfter();
    return output.Send(data, size);
}

BOOL IsapiRequest::GetVariable(const char* name, void* buffer, DWORD* size)
{
    if (!name || !size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string value;
    if (!FindServerVariable(facts, name, value)) {
        SetLastError(ERROR_INVALID_INDEX);
        return FALSE;
    }
    DWORD needed = static_cast<DWORD>(value.size() + 1);
    if (!buffer || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(buffer, value.c_str(), needed);
    *size = needed;
    return TRUE;
}

BOOL IsapiRequest::Write(const void* data, DWORD* size, DWORD flags)
{
    if (!size || (!data && *size) || (flags & HSE_IO_ASYNC)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A connection found broken fails the write (the output checks it:
    // held output may be sent by another thread meanwhile).
    if (!SendBytes(static_cast<const char*>(data), *size)) {
        *size = 0;
        SetLastError(connection.LastError());
        return FALSE;
    }
    return TRUE;
}

BOOL IsapiRequest::Read(void* data, DWORD* size)
{
    if (!size || (!data && *size)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The client may be waiting for what was written before it sends more.
    output.Flush();
    int n = ReadBody(static_cast<char*>(data), *size);
    if (n < 0) {
        *size = 0;
        SetLastError(spooled ? static_cast<DWORD>(ERROR_READ_FAULT) : static_cast<DWORD>(body.LastError()));
        return FALSE;
    }
    *size = static_cast<DWORD>(n);
    return TRUE;
}

BOOL IsapiRequest::MapUrlToPath(char* buffer, DWORD* size)
{
    if (!buffer || !size || *size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    size_t length = strnlen(buffer, *size);
    if (length == *size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> segments;
    bool trailingSlash = false;
    std::string path;
    // The text is a decoded URL path (lpszPathInfo is one): decoding it a
    // second time would turn "%2e%2e" into a ".." the server never saw.
    if (!NormaliseDecodedPath(std::string(buffer, length), segments, trailingSlash) ||
        !PhysicalPath(server.options.root, segments, trailingSlash, path)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (path.size() + 1 > *size) {
        *size = static_cast<DWORD>(path.size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(buffer, path.c_str(), path.size() + 1);
    *size = static_cast<DWORD>(path.size() + 1);
    return TRUE;
}

BOOL IsapiRequest::GetImpersonationToken(HANDLE* token)
{
    if (!token) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!server.tokenAvailable) {
        SetLastError(ERROR_NO_TOKEN);
        return FALSE;
    }
    *token = server.token.Handle();
    return TRUE;
}

BOOL IsapiRequest::SendResponseHeader(const char* status, size_t statusLength, const char* headers, size_t headerLength)
{
    if (!status || statusLength == 0) {
        status = "200 OK";
        statusLength = 6;
    }
    int code = atoi(std::string(status, statusLength).c_str());
    if (code >= 100 && code <= 999)
        ecb.dwHttpStatusCode = code;
    std::string head = "HTTP/1.1 " + std::string(status, statusLength) + "\r\nServer: " + serverSoftware +
                       "\r\nDate: " + HttpDateNow() + "\r\n";
    // The extension's header text ends with the empty line; without any,
    // the server ends the head itself.
    if (headers && headerLength)
        head.append(headers, headerLength);
    else
        head += "\r\n";
    if (!SendBytes(head.data(), head.size())) {
        SetLastError(connection.LastError());
        return FALSE;
    }
    return TRUE;
}

void IsapiRequest::DoneWithSession()
{
    std::lock_guard<std::mutex> hold(sessionLock);
    doneWithSession = true;
    sessionDone.notify_all();
}

bool IsapiRequest::WaitForDoneWithSession()
{
    const uint64_t limit = static_cast<uint64_t>(server.options.timeoutSeconds) * 1000;
    std::unique_lock<std::mutex> hold(sessionLock);
    while (!doneWithSession) {
        uint64_t last = lastCall, now = GetTickCount64();
        uint64_t quiet = now > last ? now - last : 0;
        if (quiet >= limit)
            return false;
        sessionDone.wait_for(hold, std::chrono::milliseconds(limit - quiet));
    }
    return true;
}

BOOL IsapiRequest::SupportFunction(DWORD request, void* buffer, DWORD* size, DWORD* dataType)
{
    switch (request) {
    case HSE_REQ_MAP_URL_TO_PATH:
        return MapUrlToPath(static_cast<char*>(buffer), size);
    case HSE_REQ_GET_IMPERSONATION_TOKEN:
        return GetImpersonationToken(static_cast<HANDLE*>(buffer));
    case HSE_REQ_SEND_RESPONSE_HEADER: {
        const char* status = static_cast<const char*>(buffer);
        const char* headers = reinterpret_cast<const char*>(dataType);
        return SendResponseHeader(status, status ? strlen(status) : 0, headers, headers ? strlen(headers) : 0);
    }
    case HSE_REQ_SEND_RESPONSE_HEADER_EX: {
        auto* info = static_cast<HSE_SEND_HEADER_EX_INFO*>(buffer);
        if (!info)
            break;
        size_t statusLength = info->pszStatus ? (info->cchStatus ? info->cchStatus : strlen(info->pszStatus)) : 0;
        size_t headerLength = info->pszHeader ? (info->cchHeader ? info->cchHeader : strlen(info->pszHeader)) : 0;
        return SendResponseHeader(info->pszStatus, statusLength, info->pszHeader, headerLength);
    }
    case HSE_REQ_DONE_WITH_SESSION:
        DoneWithSession();
        return TRUE;
    default:
        break;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
