// An extension's output on its way to the client. The extension writes its
// own status line and headers; the server closes the connection after its
// response, so the head is held until it is whole and then made to say
// "Connection: close" (in place of any Connection header it had), and to
// name no protocol version the server does not speak. The body
// of a HEAD response is dropped. Output that does not begin with a status
// line, or whose head grows past the limit, is sent as it stands.
#pragma once

#include "Connection.h"

#include <cstddef>
#include <cstdint>
#include <string>

class ExtensionOutput {
public:
    ExtensionOutput(Connection& connection, bool headOnly);

    // Takes the extension's next bytes; false (with the connection's last
    // error) once the client is gone.
    bool Send(const char* data, size_t size);
    // Sends a head that never ended as it stands; after the extension's last
    // write.
    bool Finish();

    uint64_t Written() const { return written; }     // bytes the extension gave
    int Status() const;                               // of the status line, or 0
    uint64_t BodyBytes() const { return bodySent; }  // body bytes sent

private:
    bool SendHead(size_t headLength);
    bool SendBody(const char* data, size_t size);

    Connection& connection;
    bool headOnly;
    std::string held;        // the head so far
    bool headDone = false;   // the head was sent; what follows is body
    uint64_t written = 0;
    uint64_t bodySent = 0;
    std::string firstBytes;
};

// `head` (status line, headers and the empty line) as the server sends it:
// every Connection header replaced by one "Connection: close" before the
// empty line, and a status line naming another version than HTTP/1.0 or
// HTTP/1.1 made to name HTTP/1.1, the one this server speaks.
std::string ServerHead(const std::string& head);
