// A fixed pool of threads over one queue of connections.
#include "WorkerPool.h"

void WorkerPool::Start(int count, Handler h) {
    handler = std::move(h);
    for (int i = 0; i < count; ++i) threads.emplace_back([this] { Work(); });
}

void WorkerPool::Push(std::unique_ptr<Connection> connection) {
    {
        std::lock_guard<std::mutex> hold(lock);
        if (stopping) return;  // dropped: closed by its destructor
        queue.push_back(std::move(connection));
    }
    wake.notify_one();
}

size_t WorkerPool::Backlog() {
    std::lock_guard<std::mutex> hold(lock);
    return queue.size();
}

void WorkerPool::Stop() {
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
        queue.clear();
    }
    wake.notify_all();
    for (std::thread& t : threads) t.join();
    threads.clear();
}

void WorkerPool::Work() {
    for (;;) {
        std::unique_ptr<Connection> connection;
        {
            std::unique_lock<std::mutex> hold(lock);
            wake.wait(hold, [this] { return stopping || !queue.empty(); });
            if (stopping) return;
            connection = std::move(queue.front());
            queue.pop_front();
        }
        handler(std::move(connection));
    }
}
