// The client connection over the server's request record: reads the body,
// answers server variables, and writes the response with CGI header
// processing. One per request, used only on the request's thread.
#pragma once

#include "ClientConnection.h"

class IsapiConnection : public ClientConnection {
public:
    // Reads EnableCGIHeader: with header processing off the response head
    // counts as sent from the start.
    IsapiConnection();

    void AttachRequest(EXTENSION_CONTROL_BLOCK* record) { requestRecord = record; }

    int Read(char* buffer, int count, DWORD* errorOut) override;
    int Write(const char* buffer, int count, DWORD* errorOut) override;
    void SendHeaders() override;
    int Ungetc(int ch) override;
    int GetServerVariable(const char* name, char* buffer, DWORD* size) override;
    EXTENSION_CONTROL_BLOCK* GetRequestRecord() override { return requestRecord; }
    int WriteDebugText(const char* text) override;

    // Sends output still held back when the script's run has ended (shorter
    // than the send threshold and without a newline), so none of it is lost.
    void SendHeldOutput();

    static const int HeaderBufferSize = 2048;
    static const int SendThreshold = 1024;

private:
    void WriteToClient(const char* bytes, DWORD count);
    // The value of a server variable asked directly of the server, always
    // terminated in `buffer`; `fallback` when the server cannot give it.
    DWORD AskServer(const char* name, char* buffer, DWORD capacity, const char* fallback);
    int TakeIntoHeaderBuffer(const char* buffer, int count);
    void SendRedirectHead();
    bool SendScriptStatusHead();
    void SendOrdinaryHead();
    int WriteEscaped(const char* text, size_t length);

    DWORD bodyPosition = 0;
    EXTENSION_CONTROL_BLOCK* requestRecord = nullptr;
    int pushback = -1;
    int headersSent;
    char headerBuffer[HeaderBufferSize];
    int headerLength = 0;
};
