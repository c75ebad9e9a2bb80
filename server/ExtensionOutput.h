// An extension's output on its way to the client. The extension writes its
// own status line and headers; the head is held until it is whole, and then
// decides how the body is framed:
//   - an HTTP/1.1 client that allows a further request, and an HTTP/1.1
//     status line with a status that has a body, and a head without
//     "Connection: close" or a Transfer-Encoding of the extension's own:
//     the connection stays open, and the head says "Connection: keep-alive"
//     (as the static files' heads do). With a Content-Length the body goes
//     as it is (no byte past that length); without one the head gets
//     "Transfer-Encoding: chunked" and every write becomes a chunk, the
//     last chunk sent by Finish().
//   - any other response: the head is made to say "Connection: close" (in
//     place of any Connection header it had) and the connection is closed
//     after the body.
// A status line naming another version than HTTP/1.0 or HTTP/1.1 is made to
// name HTTP/1.1, the one this server speaks. The body of a HEAD response is
// dropped. Output that does not begin with a status line, or whose head
// grows past the limit, is sent as it stands and the connection closed
// after it.
#pragma once

#include "Connection.h"

#include <cstddef>
#include <cstdint>
#include <string>

// How a response's body is delimited for the client.
enum class BodyFraming {
    Close,   // by the end of the connection
    Length,  // by the head's Content-Length
    Chunked, // by chunked transfer coding
};

// The longest a written byte is held before it is sent, in milliseconds.
const unsigned outputHoldMs = 2;
// Held output of this size is sent at once.
const size_t outputHoldBytes = 16 * 1024;

class ExtensionOutput {
public:
    // `mayKeepAlive`: the client speaks HTTP/1.1 and allows a further
    // request on the connection.
    ExtensionOutput(Connection& connection, bool headOnly, bool mayKeepAlive);
    ~ExtensionOutput();
    ExtensionOutput(const ExtensionOutput&) = delete;
    ExtensionOutput& operator=(const ExtensionOutput&) = delete;

    // Takes the extension's next bytes; false (with the connection's last
    // error) once the client is gone.
    bool Send(const char* data, size_t size);
    // After the extension's last write: sends a head that never ended as it
    // stands, or ends a chunked body; then everything held.
    bool Finish();
    // Sends what is held now; false once the client is gone.
    bool Flush();
    // The helper thread's send of held output that came due. It never
    // waits on the client (nor on the writer's own send to it): false when
    // the output could not be taken now and is to be tried again soon.
    bool SendDue();
    // The connection ends after this response: a head not sent yet says
    // "Connection: close" (and the body goes out until the close). On the
    // writer's thread, which alone frames the head.
    void CloseAfter() { mayKeepAlive = false; }
    // Gives up on the response after a failure that may have left it
    // framed in part (a failed allocation): what is held is dropped, no
    // further byte is sent, and the connection closes after it.
    void Abandon();
    // True once any byte of the response went to the client.
    bool AnySent() const { return sentAny; }

    uint64_t Written() const { return written; }    // bytes the extension gave
    int Status() const;                             // of the status line, or 0
    uint64_t BodyBytes() const { return bodySent; } // body bytes sent (without chunk framing)
    // True when the response went out whole in a framing that lets the
    // connection carry a further request.
    bool KeepsConnection() const;

private:
    bool SendHead(size_t headLength);
    bool SendBody(const char* data, size_t size);
    // Adds framed bytes to what is held: sent at once past outputHoldBytes,
    // otherwise due within outputHoldMs.
    bool Hold(const char* data, size_t size);
    bool SendHeld(); // with `lock` held
    bool FinishLocked();

    SRWLOCK lock = SRWLOCK_INIT; // the writer's thread and the helper that sends held output
    std::string unsent;          // framed bytes not sent yet
    bool due = false;            // listed with the helper (once at most), which clears it

    Connection& connection;
    bool headOnly;
    bool mayKeepAlive;
    std::string held;       // the head so far
    bool headDone = false;  // the head was sent; what follows is body
    bool headFound = false; // ... and it was a head the server framed
    bool failed = false;    // a send failed
    bool abandoned = false; // see Abandon()
    bool sentAny = false;
    bool ended = false; // the last chunk was sent
    BodyFraming framing = BodyFraming::Close;
    uint64_t declaredLength = 0; // Content-Length, for BodyFraming::Length
    uint64_t written = 0;
    uint64_t bodySent = 0;
    std::string firstBytes;
};

// `head` (status line, headers and the empty line) made ready to send: its
// status line's version as above, every Connection header removed, and the
// framing chosen as described above
// (`mayKeepAlive` as for ExtensionOutput; a head with the status `status`)
// announced before the empty line: "Connection: close" for
// BodyFraming::Close, "Connection: keep-alive" for the others, after
// "Transfer-Encoding: chunked" for BodyFraming::Chunked.
// `declaredLength` is the Content-Length for BodyFraming::Length.
std::string FramedHead(const std::string& head, int status, bool mayKeepAlive, BodyFraming& framing,
                       uint64_t& declaredLength);
