// Serving one request through an ISAPI extension.
//
// The extension writes its own status line and headers, so its output is
// sent byte for byte and the connection is closed after it (the response
// carries no length). When it returns HSE_STATUS_ERROR having written
// nothing, the server answers a short page with dwHttpStatusCode (a 200
// becomes 500).
#include "IsapiRequest.h"

#include "HttpDate.h"
#include "IsapiCallbacks.h"
#include "Log.h"
#include "Shutdown.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {
const uint32_t liveMagic = 0x49534150;  // "ISAP"
const uint32_t deadMagic = 0xDEADDEAD;

std::string ScriptNameOf(const RequestTarget& t, size_t scriptSegment) {
    return JoinUrlPath(t.segments, scriptSegment + 1, false);
}

std::string PathTranslatedOf(const ServerContext& s, const RequestTarget& t) {
    std::string path;
    PhysicalPath(s.options.root, t.segments, t.trailingSlash, path);
    return path;
}

// The status of a head that begins "HTTP/x.y NNN", or 0.
int StatusOfHead(const std::string& head) {
    if (head.compare(0, 5, "HTTP/") != 0) return 0;
    size_t space = head.find(' ');
    if (space == std::string::npos || space + 4 > head.size()) return 0;
    int status = atoi(head.c_str() + space + 1);
    return status >= 100 && status <= 999 ? status : 0;
}
}  // namespace

IsapiRequest::IsapiRequest(ServerContext& s, Connection& c, HttpRequest& r, const RequestTarget& t,
                           size_t scriptSegment)
    : magic(liveMagic),
      server(s),
      connection(c),
      request(r),
      body(c, r, s.limits),
      facts{s, c, r, t, ScriptNameOf(t, scriptSegment), PathTranslatedOf(s, t), body.Total()},
      method(r.method),
      query(t.query),
      pathInfo(t.path),
      pathTranslated(facts.pathTranslated) {
    const std::string* type = r.Header("Content-Type");
    contentType = type ? *type : "";
    ecb.cbSize = sizeof ecb;
    ecb.dwVersion = HSE_VERSION;
    ecb.ConnID = this;
    ecb.dwHttpStatusCode = 200;
    ecb.lpszMethod = &method[0];
    ecb.lpszQueryString = &query[0];
    ecb.lpszPathInfo = &pathInfo[0];
    ecb.lpszPathTranslated = &pathTranslated[0];
    ecb.cbTotalBytes = static_cast<DWORD>(body.Total());
    ecb.lpszContentType = &contentType[0];
    InstallIsapiCallbacks(ecb);
}

IsapiRequest::~IsapiRequest() { magic = deadMagic; }

IsapiRequest* IsapiRequest::FromConnID(HCONN id) {
    auto* r = static_cast<IsapiRequest*>(id);
    return r && r->magic == liveMagic ? r : nullptr;
}

bool IsapiRequest::Preload(int& failStatus) {
    size_t n = body.Total() < isapiPreloadLimit ? static_cast<size_t>(body.Total()) : isapiPreloadLimit;
    preload.resize(n);
    if (!body.ReadFull(preload.data(), n)) {
        failStatus = body.LastError() == WSAETIMEDOUT ? 408 : 0;
        return false;
    }
    ecb.cbAvailable = static_cast<DWORD>(n);
    ecb.lpbData = n ? reinterpret_cast<LPBYTE>(preload.data()) : nullptr;
    return true;
}

ResponseSummary IsapiRequest::Run(IsapiExtension& extension) {
    ResponseSummary summary;
    int failStatus = 0;
    if (!Preload(failStatus)) {
        if (failStatus) return SendErrorPage(connection, failStatus, false, false);
        summary.status = 400;  // the client left while sending its body
        return summary;
    }
    DWORD result = extension.CallHttpExtensionProc(&ecb);
    if (result == HSE_STATUS_PENDING) WaitForDoneWithSession();

    if (written == 0) {
        int status = static_cast<int>(ecb.dwHttpStatusCode);
        if (status < 100 || status > 999 || (status == 200 && result == HSE_STATUS_ERROR)) status = 500;
        // The extension gave up on a body that came too slowly.
        if (body.TimedOut()) status = 408;
        bool keepAlive = request.keepAlive && body.Remaining() == 0 && !ShutdownRequested();
        return SendErrorPage(connection, status, keepAlive, request.method == "HEAD");
    }
    summary.status = StatusOfHead(firstBytes);
    if (summary.status == 0) summary.status = static_cast<int>(ecb.dwHttpStatusCode);
    summary.bodyBytes = headEnded ? bodyWritten : 0;
    summary.keepAlive = false;
    return summary;
}

void IsapiRequest::NoteOutput(const char* data, size_t size) {
    written += size;
    if (firstBytes.size() < 64) firstBytes.append(data, std::min(size, 64 - firstBytes.size()));
    // The head ends at the first empty line: CR LF CR LF (or LF LF).
    for (size_t i = 0; i < size && !headEnded; ++i) {
        headWindow = (headWindow << 8) | static_cast<unsigned char>(data[i]);
        if (headWindow == 0x0D0A0D0A || (headWindow & 0xFFFF) == 0x0A0A) {
            headEnded = true;
            bodyWritten += size - i - 1;
            return;
        }
    }
    if (headEnded) bodyWritten += size;
}

bool IsapiRequest::SendBytes(const char* data, size_t size) {
    NoteOutput(data, size);
    return connection.SendAll(data, size);
}

BOOL IsapiRequest::GetVariable(const char* name, void* buffer, DWORD* size) {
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

BOOL IsapiRequest::Write(const void* data, DWORD* size, DWORD flags) {
    if (!size || (!data && *size) || (flags & HSE_IO_ASYNC)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (connection.Broken()) {
        *size = 0;
        SetLastError(connection.LastError());
        return FALSE;
    }
    if (!SendBytes(static_cast<const char*>(data), *size)) {
        *size = 0;
        SetLastError(connection.LastError());
        return FALSE;
    }
    return TRUE;
}

BOOL IsapiRequest::Read(void* data, DWORD* size) {
    if (!size || (!data && *size)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int n = body.Read(static_cast<char*>(data), *size);
    if (n < 0) {
        *size = 0;
        SetLastError(body.LastError());
        return FALSE;
    }
    *size = static_cast<DWORD>(n);
    return TRUE;
}

BOOL IsapiRequest::MapUrlToPath(char* buffer, DWORD* size) {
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

BOOL IsapiRequest::GetImpersonationToken(HANDLE* token) {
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

BOOL IsapiRequest::SendResponseHeader(const char* status, size_t statusLength, const char* headers,
                                      size_t headerLength) {
    if (!status || statusLength == 0) {
        status = "200 OK";
        statusLength = 6;
    }
    int code = atoi(std::string(status, statusLength).c_str());
    if (code >= 100 && code <= 999) ecb.dwHttpStatusCode = code;
    std::string head = "HTTP/1.1 " + std::string(status, statusLength) + "\r\nServer: " + serverSoftware +
                       "\r\nDate: " + HttpDateNow() + "\r\nConnection: close\r\n";
    // The extension's header text ends with the empty line; without any,
    // the server ends the head itself.
    if (headers && headerLength) head.append(headers, headerLength);
    else head += "\r\n";
    if (!SendBytes(head.data(), head.size())) {
        SetLastError(connection.LastError());
        return FALSE;
    }
    return TRUE;
}

void IsapiRequest::DoneWithSession() {
    std::lock_guard<std::mutex> hold(sessionLock);
    doneWithSession = true;
    sessionDone.notify_all();
}

void IsapiRequest::WaitForDoneWithSession() {
    std::unique_lock<std::mutex> hold(sessionLock);
    sessionDone.wait(hold, [this] { return doneWithSession; });
}

BOOL IsapiRequest::SupportFunction(DWORD request, void* buffer, DWORD* size, DWORD* dataType) {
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
        if (!info) break;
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
