// One accepted TCP connection: the socket, its addresses and the bytes read
// from it that have not been consumed yet. Owned by one thread at a time (the
// poller while it is idle, a worker while a request is served).
#pragma once

#include "OutputQueue.h"
#include "Platform.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Connection {
public:
    Connection(SOCKET socket, const sockaddr_storage& peer, int timeoutSeconds);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    SOCKET Socket() const { return socket; }

    // Unconsumed input.
    const char* Data() const { return buffer.data() + begin; }
    size_t Size() const { return end - begin; }
    void Consume(size_t n);

    // Reads more input (waiting at most the timeout). Returns the number of
    // bytes added, 0 when the peer closed, -1 on error or time-out with
    // LastError() telling which (WSAETIMEDOUT for the time-out).
    int Fill();
    // Fill, failing with WSAETIMEDOUT once the tick count `deadline` has
    // passed, even while the client keeps sending a little within each
    // time-out. A deadline of 0 is none.
    int FillBy(uint64_t deadline);
    int TimeoutSeconds() const { return timeoutSeconds; }
    // True when input is waiting in the socket, or in the buffer unless the
    // buffer is known to hold only the start of a request head.
    bool InputPending();
    // Waits up to `milliseconds` for input; true when some arrived or the
    // client closed.
    bool WaitForInput(int milliseconds);
    // The wait for a kept-alive connection's next request: true when input
    // is in the buffer, or the client closed or failed (the next Fill tells
    // which); false when nothing came within `milliseconds` (nothing is then
    // under way). With time to wait the bytes are read as they arrive, in
    // one read that waits, instead of a look, a wait and a read. Called on
    // the connection's owning thread only.
    bool ReceiveWithin(int milliseconds);
    // Sends every byte or fails (peer gone, time-out): false with LastError().
    // A send started by SendWithoutWaiting ends first. Once QueueSends()
    // was called, the bytes are queued instead (see OutputQueue) and false
    // means an earlier send failed.
    bool SendAll(const char* data, size_t size);
    // The blocking send itself (after a send under way has ended).
    bool SendNow(const char* data, size_t size);
    // From now on SendAll queues: for a long response, whose reader may
    // be slow.
    void QueueSends();
    // True while queued bytes wait to be sent.
    bool OutputPending() { return queue && queue->Pending(); }
    // Waits until the queued bytes are sent; false when a send failed.
    bool DrainOutput() { return !queue || queue->Drain(); }

    // What SendWithoutWaiting did.
    enum class SendStart {
        Started, // the bytes are the connection's now (sent, or being sent)
        Busy,    // the send started before has not ended: nothing was done
        Failed,  // the connection is broken
    };
    // Starts sending `data` without waiting for the client to take it: the
    // bytes are swapped out of `data` and kept until the send ends. One
    // such send at a time; a client that reads nothing leaves it under way.
    // With the sends queued, the bytes join the queue when it has room.
    SendStart SendWithoutWaiting(std::string& data);
    // Waits for a send SendWithoutWaiting started to end (at most the
    // time-out); false when it failed (the connection is then broken).
    bool EndSendUnderWay();
    int LastError() const { return lastError; }
    bool Broken() const { return broken; }
    // Bytes sent on the connection so far.
    uint64_t Sent() const { return sent; }

    // Half-closes the sending side so that the client sees the end of the
    // response before the socket is closed.
    void ShutdownSend();
    // Ends the connection in both directions now (from any thread): a send
    // or read under way on another thread fails, and so does every later
    // one (WSAECONNABORTED).
    void Abort();

    const std::string& PeerAddress() const { return peerAddress; }
    int PeerPort() const { return peerPort; }
    const std::string& LocalAddress() const { return localAddress; }
    int LocalPort() const { return localPort; }

    // Used by the poller: when an idle connection is answered 408 or closed.
    uint64_t deadline = 0;
    // Set by the request reader while the buffer holds an incomplete head
    // (cleared when more input arrives), and the tick count of the head's
    // first bytes: the whole head must arrive within the time-out.
    bool waitingForMore = false;
    uint64_t headStarted = 0;
    // Set once a request on the connection was answered: an idle keep-alive
    // connection is then closed at its time-out without a 408 nobody asked
    // for (which a client sending its next request just then would take
    // for the answer to it).
    bool answered = false;

private:
    // True when the send under way has ended; records how.
    bool SendUnderWayEnded();
    // Room for a read at the end of the buffer.
    void MakeRoom();
    // Records a read's outcome (bytes, 0 at the end of the input, -1 with
    // `error`) as Fill returns it.
    int TookInput(int n, int error);

    SOCKET socket;
    int timeoutSeconds;
    std::vector<char> buffer;
    size_t begin = 0, end = 0;
    std::atomic<int> lastError{0};
    bool inputClosed = false;        // a read failed: no further reads
    std::atomic<bool> broken{false}; // the peer is gone: no further sends
    uint64_t sent = 0;
    std::unique_ptr<OutputQueue> queue;
    std::string peerAddress, localAddress;
    int peerPort = 0, localPort = 0;

    // The send SendWithoutWaiting started (overlapped), while `sending`.
    WSAOVERLAPPED overlapped{};
    HANDLE sendEnded = nullptr; // its event, made on first use
    std::string sendBytes;
    bool sending = false;
};

// Keeps child processes (those a script starts) from inheriting `socket`:
// a child that outlived the server would keep its port or its client.
void KeepFromChildren(SOCKET socket);

// A new socket that no child process inherits, or INVALID_SOCKET.
SOCKET UninheritableSocket(int family, int type, int protocol);

// The numeric text and port of a socket address.
void DescribeAddress(const sockaddr* address, int length, std::string& host, int& port);
