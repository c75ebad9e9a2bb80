// select() over the listener, a wake-up socket and the watched connections.
#include "ConnectionPoller.h"

#include "HttpResponse.h"
#include "Log.h"
#include "Shutdown.h"

#include <algorithm>
#include <new>

namespace {

const uint64_t closingGraceMs = 2000;     // how long a closing connection is drained
const size_t watchLimit = FD_SETSIZE - 8;  // room for the listener and the wake socket
// Connections accepted in one turn of the loop: while clients connect
// faster than they are accepted, the watched ones are still served and
// timed out between the turns.
const int acceptBatch = 32;

uint64_t Now() { return GetTickCount64(); }

void SetBlocking(SOCKET s, bool blocking) {
    u_long nonBlocking = blocking ? 0 : 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
}

// Reads and drops what the client has sent; false when it closed or failed.
bool DrainInput(Connection& c) {
    char scratch[4096];
    u_long available = 0;
    while (ioctlsocket(c.Socket(), FIONREAD, &available) == 0 && available > 0) {
        int n = recv(c.Socket(), scratch, sizeof scratch, 0);
        if (n <= 0) return false;
    }
    return true;
}

void LogTimeout(ServerContext& server, const Connection& c) {
    AccessLogEntry entry;
    entry.remoteHost = c.PeerAddress();
    GetSystemTime(&entry.received);
    entry.status = 408;
    server.accessLog.Write(entry);
    CountAnsweredRequest(server.options.maxRequests);
}

}  // namespace

ConnectionPoller::ConnectionPoller(ServerContext& s, SOCKET l, WorkerPool& p) : server(s), listener(l), pool(p) {}

ConnectionPoller::~ConnectionPoller() {
    if (wakeReceiver != INVALID_SOCKET) closesocket(wakeReceiver);
    if (wakeSender != INVALID_SOCKET) closesocket(wakeSender);
}

bool ConnectionPoller::Open(std::string& error) {
    // A datagram to a loopback socket of our own wakes select().
    wakeReceiver = UninheritableSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    wakeSender = UninheritableSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (wakeReceiver == INVALID_SOCKET || wakeSender == INVALID_SOCKET ||
        bind(wakeReceiver, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(wakeReceiver, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        connect(wakeSender, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        char text[256];
        error = std::string("cannot make the poller's wake-up socket: ") +
                ErrorText(WSAGetLastError(), text, sizeof text);
        return false;
    }
    SetBlocking(wakeReceiver, false);
    SetBlocking(wakeSender, false);
    SetBlocking(listener, false);
    return true;
}

void ConnectionPoller::Wake() { send(wakeSender, "w", 1, 0); }

void ConnectionPoller::Stop() {
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    Wake();
}

void ConnectionPoller::Watch(std::unique_ptr<Connection> c) {
    ++watching;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (stopping) return;  // closed by its destructor
        arrivingIdle.push_back(std::move(c));
    }
    Wake();
}

void ConnectionPoller::Close(std::unique_ptr<Connection> c) {
    c->ShutdownSend();
    // With nothing unread, closing now cannot reset the connection before
    // the client has read the response; otherwise drain it first.
    if (c->Broken() || !c->InputPending()) return;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!stopping) {
            arrivingClosing.push_back(std::move(c));
        }
    }
    if (c) {
        DrainInput(*c);  // shutting down: drop what is waiting, then close
        return;
    }
    Wake();
}

void ConnectionPoller::TakeArrivals() {
    std::lock_guard<std::mutex> hold(lock);
    uint64_t now = Now();
    for (auto& c : arrivingIdle) {
        uint64_t since = c->headStarted ? c->headStarted : now;
        c->deadline = since + static_cast<uint64_t>(server.options.timeoutSeconds) * 1000;
        idle.push_back(std::move(c));
    }
    for (auto& c : arrivingClosing) {
        c->deadline = now + closingGraceMs;
        closing.push_back(std::move(c));
    }
    arrivingIdle.clear();
    arrivingClosing.clear();
}

void ConnectionPoller::Accept() {
    for (int n = 0; n < acceptBatch && idle.size() + closing.size() < watchLimit; ++n) {
        sockaddr_storage peer{};
        int length = sizeof peer;
        SOCKET s = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
        if (s == INVALID_SOCKET) {
            int error = WSAGetLastError();
            if (error != WSAEWOULDBLOCK && error != WSAECONNRESET) {
                char text[256];
                LogError("accept failed: %s", ErrorText(error, text, sizeof text));
                Sleep(50);  // out of sockets or memory: do not spin on the listener
            }
            return;
        }
        // An accepted socket is inheritable whatever the listener was made:
        // cleared at once (a child started in this instant by another
        // request's script could still get a copy).
        KeepFromChildren(s);
        SetBlocking(s, true);
        std::unique_ptr<Connection> connection;
        try {
            connection = std::make_unique<Connection>(s, peer, server.options.timeoutSeconds);
        } catch (const std::bad_alloc&) {
            closesocket(s);
            throw;
        }
        // A worker waits briefly for the first request, then hands the
        // connection back to be watched.
        pool.Push(std::move(connection));
    }
}

void ConnectionPoller::StartClosing(std::unique_ptr<Connection> c, uint64_t now) {
    c->ShutdownSend();
    if (c->Broken()) return;
    c->deadline = now + closingGraceMs;
    closing.push_back(std::move(c));
}

void ConnectionPoller::ServeIdle(const fd_set& readable, uint64_t now) {
    std::vector<std::unique_ptr<Connection>> still;
    for (auto& c : idle) {
        // A head that is not whole by its deadline gets 408 even while its
        // client keeps trickling bytes; an idle connection whose next request
        // arrives at its deadline is still served.
        bool late = now >= c->deadline;
        if (FD_ISSET(c->Socket(), &readable) && !(late && c->headStarted)) {
            pool.Push(std::move(c));
        } else if (late) {
            // A client that reads nothing must not stall the poller: the
            // answer is sent without waiting, or not at all.
            SetBlocking(c->Socket(), false);
            if (!c->answered || c->Size() > 0) {
                SendErrorPage(*c, 408, false, false);
                LogTimeout(server, *c);
            }
            StartClosing(std::move(c), now);
        } else {
            still.push_back(std::move(c));
        }
    }
    idle.swap(still);
}

void ConnectionPoller::ServeClosing(const fd_set& readable, uint64_t now) {
    std::vector<std::unique_ptr<Connection>> still;
    for (auto& c : closing) {
        bool open = true;
        if (FD_ISSET(c->Socket(), &readable)) {
            char scratch[4096];
            open = recv(c->Socket(), scratch, sizeof scratch, 0) > 0;
        }
        if (open && now < c->deadline) still.push_back(std::move(c));
    }
    closing.swap(still);
}

uint64_t ConnectionPoller::NearestDeadline(uint64_t now) const {
    uint64_t nearest = now + 1000;
    for (const auto& c : idle) nearest = std::min(nearest, c->deadline);
    for (const auto& c : closing) nearest = std::min(nearest, c->deadline);
    return nearest;
}

void ConnectionPoller::Run() {
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (stopping) break;
        }
        // A failed allocation costs the connection it was for (closed by
        // its owner's destructor), never the poller: it goes on watching.
        try {
            Turn();
        } catch (const std::bad_alloc&) {
            LogError("poller: out of memory; a connection was dropped");
            Sleep(10);  // let the memory come back rather than spin
        }
    }
    closesocket(listener);
    listener = INVALID_SOCKET;
    TakeArrivals();
    idle.clear();
    for (auto& c : closing) DrainInput(*c);
    closing.clear();
}

void ConnectionPoller::Turn() {
    TakeArrivals();
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(wakeReceiver, &readable);
    bool accepting = idle.size() + closing.size() < watchLimit;
    if (accepting) FD_SET(listener, &readable);
    for (const auto& c : idle) FD_SET(c->Socket(), &readable);
    for (const auto& c : closing) FD_SET(c->Socket(), &readable);

    uint64_t now = Now();
    uint64_t wait = NearestDeadline(now) > now ? NearestDeadline(now) - now : 0;
    timeval tv{static_cast<long>(wait / 1000), static_cast<long>((wait % 1000) * 1000)};
    int ready = select(0, &readable, nullptr, nullptr, &tv);
    if (ready == SOCKET_ERROR) {
        char text[256];
        LogError("select failed: %s", ErrorText(WSAGetLastError(), text, sizeof text));
        Sleep(10);
        return;
    }
    now = Now();
    if (FD_ISSET(wakeReceiver, &readable)) {
        char scratch[64];
        while (recv(wakeReceiver, scratch, sizeof scratch, 0) > 0) {
        }
    }
    if (accepting && FD_ISSET(listener, &readable)) Accept();
    ServeIdle(readable, now);
    ServeClosing(readable, now);
    std::lock_guard<std::mutex> hold(lock);
    watching = idle.size() + arrivingIdle.size();
}
