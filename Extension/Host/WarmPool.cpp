// The pool of warm interpreters: helper threads keep clones of the parent
// ready ahead of requests, and destroy the clones whose requests have
// answered, so neither cloning nor destruction is on a request's way in the
// usual case.
//
// A request never waits for a helper: with no clone ready it clones the
// parent on its own thread. Retired clones wait in a bounded list; when it
// is full the request destroys its clone itself.
//
// While a retired clone is destroyed (DESTROY methods, closing what the
// script left open) its standard output goes nowhere and its standard error
// to the error log under the script's name: no other request sees either.
#include "WarmInterpreters.h"
#include "WarmParts.h"

#include "ClientConnection.h"
#include "RunScript.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class Discarding : public ClientConnection {
public:
    int Read(char*, int, DWORD*) override { return 0; }
    int Write(const char*, int count, DWORD*) override { return count; }
    void SendHeaders() override {}
    int Ungetc(int) override { return -1; }
    int GetServerVariable(const char*, char*, DWORD*) override
    {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    EXTENSION_CONTROL_BLOCK* GetRequestRecord() override { return nullptr; }
    int WriteDebugText(const char*) override { return 1; }
};

class Pool {
public:
    Pool(PerlInterpreter* parent, size_t capacity)
        : parent(parent),
          capacity(capacity)
    {
    }

    void StartHelpers(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i)
            std::thread([this] { Help(); }).detach();
    }

    RequestInterpreterPtr Take()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (!ready.empty()) {
                RequestInterpreterPtr clone = std::move(ready.front());
                ready.pop_front();
                work.notify_one();
                return clone;
            }
        }
        return Make();
    }

    void Retire(RequestInterpreterPtr clone)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (retired.size() < RetiredLimit()) {
                retired.push_back(std::move(clone));
                work.notify_one();
                return;
            }
        }
        WarmInterpreters::Destroy(std::move(clone));
    }

    size_t RetiredCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return retired.size();
    }

    size_t ReadyCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return ready.size();
    }

private:
    size_t RetiredLimit() const { return 4 * capacity + 16; }

    RequestInterpreterPtr Make()
    {
        RequestInterpreterPtr clone(new RequestInterpreter(RequestInterpreter::Kind::Clone, nullptr, nullptr));
        clone->host.BindRequest(&DiscardingConnection(), nullptr);
        if (!clone->host.PerlCreateClone(parent))
            clone.reset();
        return clone;
    }

    // Destruction first (it gives memory back), then clones up to the
    // pool's size.
    void Help()
    {
        for (;;) {
            RequestInterpreterPtr toDestroy;
            {
                std::unique_lock<std::mutex> guard(lock);
                work.wait(guard, [this] { return !retired.empty() || ready.size() + making < capacity; });
                if (!retired.empty()) {
                    toDestroy = std::move(retired.front());
                    retired.pop_front();
                } else {
                    ++making;
                }
            }
            if (toDestroy) {
                WarmInterpreters::Destroy(std::move(toDestroy));
                continue;
            }
            RequestInterpreterPtr made = Make();
            if (!made)
                Sleep(1000); // out of memory or the like: try again later
            std::lock_guard<std::mutex> guard(lock);
            --making;
            if (made)
                ready.push_back(std::move(made));
        }
    }

    PerlInterpreter* const parent;
    const size_t capacity;
    std::mutex lock;
    std::condition_variable work;
    std::deque<RequestInterpreterPtr> ready;
    std::deque<RequestInterpreterPtr> retired;
    size_t making = 0;
};

Pool* pool = nullptr;
std::atomic<bool> poolStarted(false);

// The helpers stay in this module's code until the process ends; the module
// is kept loaded for them (a server that unloads it would otherwise leave
// them running in unmapped code).
void KeepModuleLoaded()
{
    HMODULE self = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&KeepModuleLoaded), &self);
}

} // namespace

ClientConnection& DiscardingConnection()
{
    static Discarding discarding;
    return discarding;
}

void StartPool(PerlInterpreter* parent, unsigned long poolSize)
{
    KeepModuleLoaded();
    pool = new Pool(parent, poolSize);
    unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    pool->StartHelpers(std::min(4u, std::max(2u, processors / 4)));
    poolStarted.store(true, std::memory_order_release);
}

bool PoolStarted()
{
    return poolStarted.load(std::memory_order_acquire);
}

namespace WarmInterpreters {

RequestInterpreterPtr Take()
{
    return pool ? pool->Take() : nullptr;
}

void Retire(RequestInterpreterPtr clone)
{
    clone->host.BindRequest(&DiscardingConnection(), clone->scriptPath.c_str());
    pool->Retire(std::move(clone));
}

void Destroy(RequestInterpreterPtr clone)
{
    NoteCompiledModules(clone->host.interpreter);
    clone->host.PerlDestroy();
    AppendStopMessages(clone->host, clone->scriptPath.c_str());
    clone->host.FlushErrors(-1);
}

size_t RetiredCount()
{
    return pool ? pool->RetiredCount() : 0;
}

size_t ReadyCount()
{
    return pool ? pool->ReadyCount() : 0;
}

} // namespace WarmInterpreters
