// The poller: accepts connections and watches every connection that no
// worker is serving — idle keep-alive ones (and new ones a worker handed
// back) until their next request arrives (then a worker takes it), or until
// the time-out (408 and close) — and closing ones, whose input is drained
// after the half-close so that the client receives the whole response
// before the socket closes. The listener and the watched connections are
// polled by groups, each on a thread of its own.
#pragma once

#include "Connection.h"
#include "ServerContext.h"
#include "WorkerPool.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One poll loop: a wake-up socket, the listener (for one group only) and a
// share of the watched connections.
class WatchGroup {
public:
    // `listener` is INVALID_SOCKET for a group that only watches.
    WatchGroup(ServerContext& server, SOCKET listener, WorkerPool& pool);
    ~WatchGroup();

    bool Open(std::string& error);
    // Runs until Stop(); closes the listener and every watched connection
    // on the way out.
    void Run();
    void Stop();

    void Watch(std::unique_ptr<Connection> connection);
    size_t Watching() const { return watching.load(std::memory_order_relaxed); }
    void Close(std::unique_ptr<Connection> connection);

private:
    void Turn(); // one turn of Run's loop
    int WaitForListener(std::vector<WSAPOLLFD>& polled, bool accepting, uint64_t wait);
    void Wake();
    void TakeArrivals();
    void Signalling(Connection& connection);
    void Quiet(Connection& connection);
    void HandOver(std::unique_ptr<Connection> connection, uint64_t now);
    void Accept();
    // `polled`: the poll states of `idle` (of the first `count` of
    // `closing`), in their order.
    void ServeIdle(const WSAPOLLFD* polled, uint64_t now);
    void ServeClosing(const WSAPOLLFD* polled, size_t count, uint64_t now);
    void StartClosing(std::unique_ptr<Connection> connection, uint64_t now);
    // Answers 503 to a connection the full worker queue cannot take.
    void Refuse(std::unique_ptr<Connection> connection, uint64_t now);
    int LookAtArrivals(size_t closingAt);
    uint64_t NearestDeadline(uint64_t now) const;

    ServerContext& server;
    SOCKET listener;
    WorkerPool& pool;
    SOCKET wakeReceiver = INVALID_SOCKET, wakeSender = INVALID_SOCKET;
    // A watching group's: set by its watched sockets; and by Wake.
    HANDLE signalled = nullptr, woken = nullptr;
    size_t freshIdle = 0, freshClosing = 0; // what the last TakeArrivals added
    std::vector<WSAPOLLFD> fresh;           // their poll states

    std::mutex lock; // guards the arrivals and `stopping`
    std::vector<std::unique_ptr<Connection>> arrivingIdle, arrivingClosing;
    bool stopping = false;

    std::vector<std::unique_ptr<Connection>> idle, closing; // the poller thread's own
    std::vector<WSAPOLLFD> polled;                          // reused by every turn
    uint64_t lastTurn = 0;                                  // when the last turn ended
    std::atomic<size_t> watching{0};
};

class ConnectionPoller {
public:
    ConnectionPoller(ServerContext& server, SOCKET listener, WorkerPool& pool);
    ~ConnectionPoller();

    bool Open(std::string& error);
    // Runs the listener's group on the calling thread, and the others on
    // threads of their own, until Stop().
    void Run();
    void Stop();

    // From a worker: watch an idle connection for its next request.
    // New connections go to the workers first.
    void Watch(std::unique_ptr<Connection> connection);
    // How many idle connections wait for their next request here.
    size_t Watching() const;
    // From a worker: close a connection after its last response.
    void Close(std::unique_ptr<Connection> connection);

private:
    WatchGroup& NextGroup(); // the watching groups in turn

    std::vector<std::unique_ptr<WatchGroup>> groups; // [0] has the listener
    std::atomic<size_t> next{0};
    std::atomic<int> handingOver{0}; // connections whose queued output still goes out
};
