// The client connection over the server's request record: reads the body,
// answers server variables, and writes the response with CGI header
// processing. One per request, used only on the request's thread.
#pragma once

#include "ClientConnection.h"
#include "ResponseHead.h"

#include <string>

class IsapiConnection : public ClientConnection {
public:
    // Reads EnableCGIHeader: with header processing off the response head
    // counts as sent from the start.
    IsapiConnection();

    void AttachRequest(EXTENSION_CONTROL_BLOCK* record)
    {
        requestRecord = record;
        cgiPathsFound = false;
    }

    int Read(char* buffer, int count, DWORD* errorOut) override;
    int Write(const char* buffer, int count, DWORD* errorOut) override;
    void SendHeaders() override;
    int Ungetc(int ch) override;
    int GetServerVariable(const char* name, char* buffer, DWORD* size) override;
    EXTENSION_CONTROL_BLOCK* GetRequestRecord() override { return requestRecord; }
    int WriteDebugText(const char* text) override;
    const char* HeadProblem() const override { return headProblem.empty() ? nullptr : headProblem.c_str(); }

    // Sends output still held back when the script's run has ended (a head
    // without its empty line, or a short text), so none of it is lost.
    void SendHeldOutput();

    // The most output held back while the header block is incomplete; a
    // block longer than this is answered as malformed.
    static const size_t HeaderLimit = 16384;

private:
    void WriteToClient(const char* bytes, DWORD count);
    // The value of a server variable asked directly of the server, always
    // terminated in `buffer`; `fallback` when the server cannot give it.
    DWORD AskServer(const char* name, char* buffer, DWORD capacity, const char* fallback);
    // Sends the head once the held output holds a whole header block (or,
    // with `atEnd`, whatever it holds).
    void SendHeadWhenComplete(bool atEnd);
    void SendHead(const ResponseHead::Head& head);
    void AnswerMalformedHead(const std::string& problem);
    std::string StatusLine(DWORD status, const char* reason);
    int WriteEscaped(const char* text, size_t length);
    // PATH_INFO and PATH_TRANSLATED as CGI defines them, found when first
    // asked (ServerVariables.cpp).
    void FindCgiPaths();

    DWORD bodyPosition = 0;
    EXTENSION_CONTROL_BLOCK* requestRecord = nullptr;
    int pushback = -1;
    int headersSent;
    // The script's output is dropped after a malformed head was answered.
    bool outputDropped = false;
    std::string heldOutput;
    std::string headProblem;
    bool cgiPathsFound = false;
    std::string cgiPathInfo;
    std::string cgiPathTranslated;
};
