// A recording stand-in for the server's request record: its callbacks answer
// from tables the test fills in and record what they were asked and given.
#pragma once

#include <windows.h>
#include <httpext.h>

#include <map>
#include <string>
#include <vector>

class FakeRequest {
public:
    FakeRequest();
    FakeRequest(const FakeRequest&) = delete;
    FakeRequest& operator=(const FakeRequest&) = delete;

    EXTENSION_CONTROL_BLOCK* Record() { return &record; }

    // Answers SERVER_PROTOCOL "HTTP/1.1" and SERVER_SOFTWARE "TestServer/1.0",
    // and starts the status at 200 as the request entry does.
    void ActAsServer();

    // Request record members; a null path info leaves lpszPathInfo null.
    void SetMethod(const char* method);
    void SetPathInfo(const char* pathInfo);
    void SetQueryString(const char* query);
    void SetPathTranslated(const char* path);
    void SetContentType(const char* type);
    // The body: its first `preloaded` bytes are in lpbData, the rest comes
    // from ReadClient in answers of at most the next entry of readSizes
    // bytes (unlimited once the list is used up).
    void SetBody(const std::string& body, DWORD preloaded);

    // Server variables the server answers; any other name fails with
    // ERROR_INVALID_INDEX.
    std::map<std::string, std::string> variables;
    std::vector<DWORD> readSizes;
    // The ReadClient call (counting from 0) that fails with readError.
    int failingRead = -1;
    DWORD readError = ERROR_NETNAME_DELETED;
    // When nonzero, every WriteClient fails with this error, sending nothing.
    DWORD writeError = 0;

    // HSE_REQ_MAP_URL_TO_PATH: the physical path of each URL; an unknown URL
    // fails the mapping.
    std::map<std::string, std::string> physicalPaths;
    // HSE_REQ_GET_IMPERSONATION_TOKEN: given when tokenGiven is set.
    bool tokenGiven = false;
    HANDLE token = nullptr;
    DWORD tokenError = ERROR_ACCESS_DENIED;

    // What the callbacks saw.
    std::vector<std::string> writes;
    std::vector<std::string> variablesAsked;
    std::vector<DWORD> readRequests;
    std::vector<DWORD> supportRequests;

    // Everything written to the client, in order.
    std::string Output() const;

private:
    static FakeRequest& Of(HCONN connection) { return *static_cast<FakeRequest*>(connection); }
    static BOOL WINAPI GetServerVariable(HCONN, LPSTR, LPVOID, LPDWORD);
    static BOOL WINAPI WriteClient(HCONN, LPVOID, LPDWORD, DWORD);
    static BOOL WINAPI ReadClient(HCONN, LPVOID, LPDWORD);
    static BOOL WINAPI ServerSupportFunction(HCONN, DWORD, LPVOID, LPDWORD, LPDWORD);

    EXTENSION_CONTROL_BLOCK record;
    std::string method, pathInfo, query, pathTranslated, contentType, body;
    DWORD served = 0;
};
