// The sending thread of a connection's queued output.
#include "OutputQueue.h"

#include "Connection.h"

namespace {
const size_t sendBatch = 1u << 20;
}

OutputQueue::OutputQueue(Connection& c)
    : connection(c)
{
    // A small stack: the thread only sends.
    thread = CreateThread(nullptr, 64 * 1024, Main, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
}

OutputQueue::~OutputQueue()
{
    {
        std::lock_guard<SlimMutex> hold(lock);
        stopping = true;
    }
    changed.notify_all();
    if (thread) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
}

DWORD WINAPI OutputQueue::Main(void* queue)
{
    static_cast<OutputQueue*>(queue)->Run();
    return 0;
}

bool OutputQueue::Push(const char* data, size_t size)
{
    std::unique_lock<SlimMutex> hold(lock);
    changed.wait(hold, [this, size] { return failed || queued == 0 || queued + size <= maxQueuedOutput; });
    if (failed)
        return false;
    pieces.emplace_back(data, size);
    queued += size;
    changed.notify_all();
    return true;
}

OutputQueue::PushResult OutputQueue::TryPush(std::string& data)
{
    std::lock_guard<SlimMutex> hold(lock);
    if (failed)
        return PushResult::Failed;
    if (queued != 0 && queued + data.size() > maxQueuedOutput)
        return PushResult::Full;
    queued += data.size();
    pieces.emplace_back();
    pieces.back().swap(data);
    changed.notify_all();
    return PushResult::Queued;
}

bool OutputQueue::Drain()
{
    std::unique_lock<SlimMutex> hold(lock);
    changed.wait(hold, [this] { return failed || queued == 0; });
    return !failed;
}

bool OutputQueue::Pending()
{
    std::lock_guard<SlimMutex> hold(lock);
    return queued != 0 && !failed;
}

void OutputQueue::Run()
{
    std::unique_lock<SlimMutex> hold(lock);
    for (;;) {
        changed.wait(hold, [this] { return stopping || !pieces.empty(); });
        if (pieces.empty())
            return; // stopping, and all is sent
        std::string piece;
        piece.swap(pieces.front());
        pieces.pop_front();
        // What else waits goes out in the same send, up to sendBatch bytes:
        // each send on a client's socket is a round trip to the wineserver
        // under a lock of the whole process.
        while (!pieces.empty() && piece.size() + pieces.front().size() <= sendBatch) {
            piece += pieces.front();
            pieces.pop_front();
        }
        hold.unlock();
        bool sent = connection.SendNow(piece.data(), piece.size());
        hold.lock();
        queued -= piece.size();
        if (!sent) {
            failed = true;
            queued = 0;
            pieces.clear();
        }
        changed.notify_all();
    }
}
