// The worker threads. Each takes a connection from the queue and serves it
// until it goes idle or closes; every request of that turn, including the
// call into an extension, runs on that worker.
#pragma once

#include "Connection.h"
#include "SlimLock.h"

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <windows.h>

class WorkerPool {
public:
    using Handler = std::function<void(std::unique_ptr<Connection>)>;

    // `queueLimit`: how many connections may wait for a worker.
    void Start(int threads, size_t queueLimit, Handler handler);
    // Queues a connection for a worker; false (the connection left to the
    // caller) when the queue is full.
    bool Offer(std::unique_ptr<Connection>& connection);
    // Connections waiting for a free worker.
    size_t Backlog();
    // Lets every worker finish the connection it serves, drops the queued
    // ones and joins the threads; false when some were still at work after
    // `waitMs` milliseconds (they are left running).
    bool Stop(DWORD waitMs);

private:
    void Work();
    static unsigned __stdcall WorkerMain(void* pool);

    Handler handler;
    SlimMutex lock;
    SlimCondition wake;
    std::deque<std::unique_ptr<Connection>> queue;
    bool stopping = false;
    size_t limit = 0;
    std::vector<HANDLE> threads;
};
