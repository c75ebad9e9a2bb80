// The poller thread: accepts connections and watches every connection that
// no worker is serving — new ones and idle keep-alive ones until their next
// request arrives (then a worker takes it), or until the time-out (408 and
// close) — and closing ones, whose input is drained after the half-close so
// that the client receives the whole response before the socket closes.
#pragma once

#include "Connection.h"
#include "ServerContext.h"
#include "WorkerPool.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ConnectionPoller {
public:
    ConnectionPoller(ServerContext& server, SOCKET listener, WorkerPool& pool);
    ~ConnectionPoller();

    bool Open(std::string& error);
    // Runs on the poller thread until Stop(); closes the listener and every
    // watched connection on the way out.
    void Run();
    void Stop();

    // From a worker: watch an idle connection for its next request.
    // New connections go to the workers first.
    void Watch(std::unique_ptr<Connection> connection);
    // How many idle connections wait for their next request here.
    size_t Watching() const { return watching.load(std::memory_order_relaxed); }
    // From a worker: close a connection after its last response.
    void Close(std::unique_ptr<Connection> connection);

private:
    void Turn();  // one turn of Run's loop
    void Wake();
    void TakeArrivals();
    void Accept();
    void ServeIdle(const fd_set& readable, uint64_t now);
    void ServeClosing(const fd_set& readable, uint64_t now);
    void StartClosing(std::unique_ptr<Connection> connection, uint64_t now);
    uint64_t NearestDeadline(uint64_t now) const;

    ServerContext& server;
    SOCKET listener;
    WorkerPool& pool;
    SOCKET wakeReceiver = INVALID_SOCKET, wakeSender = INVALID_SOCKET;

    std::mutex lock;  // guards the arrivals and `stopping`
    std::vector<std::unique_ptr<Connection>> arrivingIdle, arrivingClosing;
    bool stopping = false;

    std::vector<std::unique_ptr<Connection>> idle, closing;  // the poller thread's own
    std::atomic<size_t> watching{0};
};
