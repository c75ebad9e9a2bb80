// A connection's response bytes on their way to a slow reader. A thread of
// the queue's own sends them with the connection's blocking sends, so that
// the extension writing them, and its worker once the extension has
// returned, need not wait while the client reads. At most maxQueuedOutput
// bytes wait; a writer past that waits until fewer do.
#pragma once

#include "Platform.h"
#include "SlimLock.h"

#include <cstddef>
#include <deque>
#include <string>

class Connection;

const size_t maxQueuedOutput = 8u << 20;

class OutputQueue {
public:
    explicit OutputQueue(Connection& connection);
    // Ends the thread once what is queued is sent (or a send failed).
    ~OutputQueue();
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    bool Started() const { return thread != nullptr; }
    // Queues a copy of the bytes; false once a send has failed.
    bool Push(const char* data, size_t size);
    // Queues `data` (taking its bytes) only if there is room now.
    enum class PushResult { Queued, Full, Failed };
    PushResult TryPush(std::string& data);
    // Waits until everything queued is sent; false when a send failed.
    bool Drain();
    bool Pending();

private:
    static DWORD WINAPI Main(void* queue);
    void Run();

    Connection& connection;
    SlimMutex lock;
    SlimCondition changed;
    std::deque<std::string> pieces;
    size_t queued = 0; // bytes in `pieces` and the one being sent
    bool failed = false;
    bool stopping = false;
    HANDLE thread = nullptr;
};
