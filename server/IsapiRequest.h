// One request served by an ISAPI extension: the EXTENSION_CONTROL_BLOCK as
// the platform defines it, the body preload, and what the extension's
// callbacks do. Its ConnID is its number in IsapiRequestTable, which the
// callbacks look up. Made by the worker for the call; a request the
// extension left pending past the time-out is given up (Abandoned()) and
// then kept for good, so that the control block the extension still holds
// stays readable while every callback with it is refused.
#pragma once

#include "Connection.h"
#include "ExtensionOutput.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "BodySpool.h"
#include "IsapiExtension.h"
#include "RequestBody.h"
#include "ServerContext.h"
#include "ServerVariables.h"
#include "UrlPath.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Body bytes read before HttpExtensionProc is called (cbAvailable).
const size_t isapiPreloadLimit = 48 * 1024;

class IsapiRequest {
public:
    IsapiRequest(ServerContext& server, Connection& connection, HttpRequest& request, const RequestTarget& target,
                 size_t scriptSegment);
    ~IsapiRequest();
    IsapiRequest(const IsapiRequest&) = delete;
    IsapiRequest& operator=(const IsapiRequest&) = delete;

    // Preloads the body, calls HttpExtensionProc and answers for an
    // extension that wrote nothing.
    ResponseSummary Run(IsapiExtension& extension);

    // A callback of the extension came (it is still at work on the request).
    void Called() { lastCall = GetTickCount64(); }
    // The extension left the request pending and idle past the time-out:
    // the server gave it up (and must not free it).
    bool Abandoned() const { return abandoned; }

    // The callbacks' work; each sets the thread's last error on failure.
    BOOL GetVariable(const char* name, void* buffer, DWORD* size);
    BOOL Write(const void* data, DWORD* size, DWORD flags);
    BOOL Read(void* data, DWORD* size);
    BOOL SupportFunction(DWORD request, void* buffer, DWORD* size, DWORD* dataType);
    // A callback (`name`) could not get the memory it needed: logged, and
    // the response is abandoned (503 when none of it was sent yet).
    void OutOfMemory(const char* name);

private:
    bool Preload(int& failStatus);
    // The body as the extension reads it: from the connection, or from the
    // spool a chunked body was read into first.
    int ReadBody(char* destination, size_t size);
    bool SendBytes(const char* data, size_t size);
    BOOL MapUrlToPath(char* buffer, DWORD* size);
    BOOL GetImpersonationToken(HANDLE* token);
    BOOL SendResponseHeader(const char* status, size_t statusLength, const char* headers, size_t headerLength);
    void DoneWithSession();
    // Waits for HSE_REQ_DONE_WITH_SESSION while the extension keeps calling
    // back; false once it has not for the time-out.
    bool WaitForDoneWithSession();

    ServerContext& server;
    Connection& connection;
    HttpRequest& request;
    RequestBody body;
    BodySpool spool;
    bool spooled = false;
    const char* outOfMemoryIn = nullptr; // the callback that first ran out of memory
    RequestFacts facts;
    EXTENSION_CONTROL_BLOCK ecb{};
    std::string method, query, pathInfo, pathTranslated, contentType;
    std::vector<char> preload;

    ExtensionOutput output;

    std::mutex sessionLock;
    std::condition_variable sessionDone;
    bool doneWithSession = false;
    std::atomic<uint64_t> lastCall{0}; // tick count of the extension's last callback
    bool abandoned = false;
};
