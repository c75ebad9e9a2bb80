// A fixed pool of threads over one queue of connections.
#include "WorkerPool.h"

#include "Log.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <process.h>

namespace {

// Each worker runs extensions' code, and with it scripts, on its own stack:
// it gets the stack a script has under perl.exe (2 MB, the linker's
// default reserve, which the Perl build keeps), plus room for the server's
// and the extension's frames beneath the script and for what an extension
// keeps free to handle a stack overflow.
const unsigned PerlExeStackReserve = 2u << 20;
const unsigned FramesBeneathTheScript = 512u << 10;
const unsigned WorkerStackReserve = PerlExeStackReserve + FramesBeneathTheScript;

} // namespace

unsigned __stdcall WorkerPool::WorkerMain(void* pool)
{
    static_cast<WorkerPool*>(pool)->Work();
    return 0;
}

void WorkerPool::Start(int count, size_t queueLimit, Handler h)
{
    handler = std::move(h);
    limit = queueLimit;
    for (int i = 0; i < count; ++i) {
        uintptr_t thread =
            _beginthreadex(nullptr, WorkerStackReserve, WorkerMain, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (thread)
            threads.push_back(reinterpret_cast<HANDLE>(thread));
        else
            LogError("could not start worker thread %d: %s", i + 1, std::strerror(errno));
    }
}

bool WorkerPool::Offer(std::unique_ptr<Connection>& connection)
{
    {
        std::lock_guard<SlimMutex> hold(lock);
        if (stopping) {
            connection.reset(); // dropped: closed by its destructor
            return true;
        }
        if (queue.size() >= limit)
            return false;
        queue.push_back(std::move(connection));
    }
    wake.notify_one();
    return true;
}

size_t WorkerPool::Backlog()
{
    std::lock_guard<SlimMutex> hold(lock);
    return queue.size();
}

bool WorkerPool::Stop(DWORD waitMs)
{
    {
        std::lock_guard<SlimMutex> hold(lock);
        stopping = true;
        queue.clear();
    }
    wake.notify_all();
    ULONGLONG deadline = GetTickCount64() + waitMs;
    std::vector<HANDLE> running;
    for (HANDLE thread : threads) {
        ULONGLONG now = GetTickCount64();
        DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
        if (WaitForSingleObject(thread, left) == WAIT_OBJECT_0)
            CloseHandle(thread);
        else
            running.push_back(thread);
    }
    threads.swap(running);
    return threads.empty();
}

void WorkerPool::Work()
{
    for (;;) {
        std::unique_ptr<Connection> connection;
        {
            std::unique_lock<SlimMutex> hold(lock);
            wake.wait(hold, [this] { return stopping || !queue.empty(); });
            if (stopping)
                return;
            connection = std::move(queue.front());
            queue.pop_front();
        }
        // The top of the worker: a failed allocation that no request
        // caught drops this connection, never the process.
        try {
            handler(std::move(connection));
        } catch (const std::bad_alloc&) {
            LogError("worker: out of memory; a connection was dropped");
        }
    }
}
