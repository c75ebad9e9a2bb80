/*
 * Builds a server request record backed by strings the object owns, and answers the record's four
 * callbacks from the test's tables. ConnID carries the object's address, which is how the static
 * callbacks get back to it. The setters keep the text and point the record at it, so the object
 * must outlive any use of the record. Callbacks log what they are asked before deciding on
 * success, except that a failed write leaves no trace.
 */
#include "FakeRequest.h"

#include <algorithm>
#include <cstring>

// The record is zeroed first, then every text member is pointed at an empty string, so a test that
// sets nothing still hands out non-null pointers.
FakeRequest::FakeRequest()
    : record()
{
    record.cbSize = sizeof record;
    record.dwVersion = MAKELONG(0, 5);
    record.ConnID = this;
    record.dwHttpStatusCode = 0;
    record.GetServerVariable = &FakeRequest::GetServerVariable;
    record.WriteClient = &FakeRequest::WriteClient;
    record.ReadClient = &FakeRequest::ReadClient;
    record.ServerSupportFunction = &FakeRequest::ServerSupportFunction;
    SetMethod("GET");
    SetPathInfo("");
    SetQueryString("");
    SetPathTranslated("");
    SetContentType("");
    SetBody("", 0);
}

void FakeRequest::ActAsServer()
{
    variables["SERVER_PROTOCOL"] = "HTTP/1.1";
    variables["SERVER_SOFTWARE"] = "TestServer/1.0";
    record.dwHttpStatusCode = 200;
}

// The pointer returned leads into `store` and holds until the same member is set again. For an
// empty string it points at the terminator. Null is passed through and leaves the stored text
// alone.
static LPSTR Keep(std::string& store, const char* value)
{
    if (!value)
        return nullptr;
    store = value;
    return &store[0];
}

void FakeRequest::SetMethod(const char* value)
{
    record.lpszMethod = Keep(method, value);
}
void FakeRequest::SetPathInfo(const char* value)
{
    record.lpszPathInfo = Keep(pathInfo, value);
}
void FakeRequest::SetQueryString(const char* value)
{
    record.lpszQueryString = Keep(query, value);
}
void FakeRequest::SetPathTranslated(const char* value)
{
    record.lpszPathTranslated = Keep(pathTranslated, value);
}
void FakeRequest::SetContentType(const char* value)
{
    record.lpszContentType = Keep(contentType, value);
}

// `preloaded` must not exceed the body's size, because ReadClient subtracts it from that size
// without a sign. With "abcdef" and 2, the record reports 6 bytes in total and 2 available, and
// the first read starts at 'c'.
void FakeRequest::SetBody(const std::string& value, DWORD preloaded)
{
    body = value;
    served = preloaded;
    record.cbTotalBytes = static_cast<DWORD>(body.size());
    record.cbAvailable = preloaded;
    record.lpbData = reinterpret_cast<LPBYTE>(&body[0]);
}

std::string FakeRequest::Output() const
{
    std::string all;
    for (const std::string& piece : writes)
        all += piece;
    return all;
}

BOOL WINAPI FakeRequest::GetServerVariable(HCONN connection, LPSTR name, LPVOID buffer, LPDWORD size)
{
    FakeRequest& fake = Of(connection);
    fake.variablesAsked.push_back(name);
    auto found = fake.variables.find(name);
    if (found == fake.variables.end()) {
        SetLastError(ERROR_INVALID_INDEX);
        return FALSE;
    }
    // The size includes the terminator: "HTTP/1.1" needs 9. A smaller buffer is left untouched and
    // the needed size is reported, so the caller can retry with enough room.
    DWORD needed = static_cast<DWORD>(found->second.size() + 1);
    if (needed > *size) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, found->second.c_str(), needed);
    *size = needed;
    return TRUE;
}

BOOL WINAPI FakeRequest::WriteClient(HCONN connection, LPVOID buffer, LPDWORD size, DWORD)
{
    FakeRequest& fake = Of(connection);
    if (fake.writeError) {
        *size = 0;
        SetLastError(fake.writeError);
        return FALSE;
    }
    // Stored by length, so zero bytes in the output are kept, and each call stays a separate
    // piece.
    fake.writes.emplace_back(static_cast<const char*>(buffer), *size);
    return TRUE;
}

BOOL WINAPI FakeRequest::ReadClient(HCONN connection, LPVOID buffer, LPDWORD size)
{
    FakeRequest& fake = Of(connection);
    // The number of earlier reads is this call's index. A failing read is counted too but does not
    // advance `served`, so a later read goes on from the same byte.
    size_t call = fake.readRequests.size();
    fake.readRequests.push_back(*size);
    if (static_cast<int>(call) == fake.failingRead) {
        SetLastError(fake.readError);
        return FALSE;
    }
    DWORD limit = call < fake.readSizes.size() ? fake.readSizes[call] : *size;
    // With 8 bytes left, readSizes {3} and requests for 8, the first read gives 3 and the second,
    // no longer limited, gives 5. After that reads succeed with 0 bytes.
    DWORD n = std::min<DWORD>({*size, limit, static_cast<DWORD>(fake.body.size()) - fake.served});
    std::memcpy(buffer, fake.body.data() + fake.served, n);
    fake.served += n;
    *size = n;
    return TRUE;
}

BOOL WINAPI FakeRequest::ServerSupportFunction(HCONN connection, DWORD request, LPVOID buffer, LPDWORD size, LPDWORD)
{
    FakeRequest& fake = Of(connection);
    fake.supportRequests.push_back(request);
    if (request == HSE_REQ_MAP_URL_TO_PATH) {
        // The buffer holds the URL on entry and the path on return, so the lookup must come before
        // the copy. A path that does not fit fails just like an unknown URL, and the size is left
        // unchanged.
        char* text = static_cast<char*>(buffer);
        auto found = fake.physicalPaths.find(text);
        if (found == fake.physicalPaths.end() || found->second.size() + 1 > *size) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return FALSE;
        }
        std::memcpy(text, found->second.c_str(), found->second.size() + 1);
        *size = static_cast<DWORD>(found->second.size() + 1);
        return TRUE;
    }
    if (request == HSE_REQ_GET_IMPERSONATION_TOKEN) {
        // The token is handed out as it is, not duplicated, so every request gets the test's own
        // handle.
        if (!fake.tokenGiven) {
            SetLastError(fake.tokenError);
            return FALSE;
        }
        *static_cast<HANDLE*>(buffer) = fake.token;
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
