// The script host's view of one HTTP request: the body to read, the server
// variables, and the response channel with its CGI header processing.
#pragma once

#include <windows.h>
#include <httpext.h>

class ClientConnection {
public:
    virtual ~ClientConnection() = default;

    // Copies up to `count` request-body bytes; 0 at the end of the body.
    // A failed server read stores its error code through errorOut.
    virtual int Read(char* buffer, int count, DWORD* errorOut) = 0;
    // Accepts `count` bytes of response output; returns the bytes taken.
    virtual int Write(const char* buffer, int count, DWORD* errorOut) = 0;
    // Builds and sends the response head from the held-back output, once;
    // nothing while no output is held.
    virtual void SendHeaders() = 0;
    // Why the script's output could not be answered as a CGI response (a
    // line for the error log), or null.
    virtual const char* HeadProblem() const { return nullptr; }
    // Gives one character back to the body reader; `ch`, or -1 when refused.
    virtual int Ungetc(int ch) = 0;
    // The named server variable, NUL-terminated, into buffer; *size is the
    // capacity on entry. 0 with the last error set on failure, and
    // ERROR_INSUFFICIENT_BUFFER with *size = bytes needed when too small.
    virtual int GetServerVariable(const char* name, char* buffer, DWORD* size) = 0;
    virtual EXTENSION_CONTROL_BLOCK* GetRequestRecord() = 0;
    // Shows text in the browser as HTML lines when debug output is on.
    virtual int WriteDebugText(const char* text) = 0;
};
