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
//
// The helpers stop before the process ends: a program that ends by
// returning from main (or calling exit), as a server does once it has
// stopped and unloaded its extensions, first waits for them to destroy the
// clones retired so far, so their scripts' global destruction runs (a
// File::Temp object's file is removed). The wait is an exit-time handler
// put into the process's own table when the helpers start (a module's own
// table runs only at the process's end, after its other threads were
// ended); it lasts at most StopWaitMs, after which the clones still waiting
// are left and the error log and the server's log say so. When the process
// ends without that (ExitProcess alone, which ends every other thread
// before the module's own clean-up runs, or the process is ended) the
// helpers are gone already, maybe in the middle of holding a lock, and
// nothing waits (the module's shut-down says so first).
#include "WarmInterpreters.h"
#include "WarmParts.h"

#include "ClientConnection.h"
#include "ErrorLog.h"
#include "RunScript.h"
#include "ServerLog.h"
#include "SlimLock.h"

#include <windows.h>

#include <process.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// How long a stopping program waits for the helpers to destroy the clones
// retired so far. A clone's destruction takes milliseconds (a script's
// DESTROY that waits runs under the script's time limit).
const DWORD StopWaitMs = 10000;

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
        for (unsigned i = 0; i < count; ++i) {
            uintptr_t thread = _beginthreadex(nullptr, 0, HelperMain, this, 0, nullptr);
            if (thread)
                helpers.push_back(reinterpret_cast<HANDLE>(thread));
        }
    }

    // The helpers destroy the clones retired so far, make no more, and end;
    // this waits for them, at most `waitMs` (then the clones not destroyed
    // are logged and left to the process's end). Later requests clone on
    // their own thread and destroy their clones themselves. Nothing happens
    // when a helper has ended already: the process is ending (ExitProcess
    // ended them, maybe holding the pool's lock), and nothing is left to
    // wait for; nor the second time.
    void StopHelpers(DWORD waitMs)
    {
        if (helpers.empty() || stopAsked)
            return;
        for (HANDLE helper : helpers)
            if (WaitForSingleObject(helper, 0) != WAIT_TIMEOUT)
                return;
        stopAsked = true;
        {
            std::lock_guard<SlimMutex> guard(lock);
            stopping = true;
        }
        work.notify_all();
        DWORD waited = WaitForMultipleObjects(static_cast<DWORD>(helpers.size()), helpers.data(), TRUE, waitMs);
        if (waited == WAIT_TIMEOUT) {
            ReportLeft(waitMs);
            return;
        }
        for (HANDLE helper : helpers)
            CloseHandle(helper);
        helpers.clear();
    }

    RequestInterpreterPtr Take()
    {
        {
            std::lock_guard<SlimMutex> guard(lock);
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
            std::lock_guard<SlimMutex> guard(lock);
            if (!stopping && retired.size() < RetiredLimit()) {
                retired.push_back(std::move(clone));
                work.notify_one();
                return;
            }
        }
        WarmInterpreters::Destroy(std::move(clone));
    }

    size_t RetiredCount()
    {
        std::lock_guard<SlimMutex> guard(lock);
        return retired.size();
    }

    size_t ReadyCount()
    {
        std::lock_guard<SlimMutex> guard(lock);
        return ready.size();
    }

private:
    size_t RetiredLimit() const { return 4 * capacity + 16; }

    // The clones that the helpers did not destroy in time, by script.
    void ReportLeft(DWORD waitMs)
    {
        std::map<std::string, unsigned> left;
        unsigned count = 0;
        {
            std::lock_guard<SlimMutex> guard(lock);
            for (const RequestInterpreterPtr& clone : retired)
                ++left[clone->scriptPath];
            for (const std::string& script : beingDestroyed)
                ++left[script];
        }
        std::string scripts;
        for (const auto& entry : left) {
            count += entry.second;
            scripts += (scripts.empty() ? "" : ", ") + entry.first + " " + std::to_string(entry.second);
        }
        std::string text = "at shut-down " + std::to_string(count) + " warm interpreter" +
                           (count == 1 ? " was" : "s were") + " still to be destroyed after " +
                           std::to_string(waitMs / 1000) + " s and " + (count == 1 ? "was" : "were") +
                           " left: the global destruction of their scripts did not run (" + scripts + ")";
        ErrorLog::Append(text.c_str(), "PreloadModules", -1);
        ServerLog::Write(ServerLog::Warn, text.c_str());
    }

    RequestInterpreterPtr Make()
    {
        RequestInterpreterPtr clone(new RequestInterpreter(RequestInterpreter::Kind::Clone, nullptr, nullptr));
        clone->host.BindRequest(&DiscardingConnection(), nullptr);
        if (!clone->host.PerlCreateClone(parent))
            clone.reset();
        return clone;
    }

    static unsigned __stdcall HelperMain(void* pool)
    {
        static_cast<Pool*>(pool)->Help();
        return 0;
    }

    // Destruction first (it gives memory back), then clones up to the
    // pool's size; once stopping, destruction only, until none is left.
    void Help()
    {
        for (;;) {
            RequestInterpreterPtr toDestroy;
            std::string script;
            {
                std::unique_lock<SlimMutex> guard(lock);
                work.wait(guard, [this] { return !retired.empty() || stopping || ready.size() + making < capacity; });
                if (!retired.empty()) {
                    toDestroy = std::move(retired.front());
                    retired.pop_front();
                    script = toDestroy->scriptPath;
                    beingDestroyed.push_back(script);
                } else if (stopping) {
                    return;
                } else {
                    ++making;
                }
            }
            if (toDestroy) {
                WarmInterpreters::Destroy(std::move(toDestroy));
                std::lock_guard<SlimMutex> guard(lock);
                beingDestroyed.erase(std::find(beingDestroyed.begin(), beingDestroyed.end(), script));
                continue;
            }
            RequestInterpreterPtr made = Make();
            if (!made)
                Sleep(1000); // out of memory or the like: try again later
            std::lock_guard<SlimMutex> guard(lock);
            --making;
            if (made)
                ready.push_back(std::move(made));
        }
    }

    PerlInterpreter* const parent;
    const size_t capacity;
    SlimMutex lock;
    SlimCondition work;
    std::deque<RequestInterpreterPtr> ready;
    std::deque<RequestInterpreterPtr> retired;
    // The scripts of the clones the helpers are destroying now.
    std::vector<std::string> beingDestroyed;
    size_t making = 0;
    bool stopping = false;
    // Only the first stop waits (it may run from two exit-time tables).
    bool stopAsked = false;
    std::vector<HANDLE> helpers;
};

Pool* pool = nullptr;
std::atomic<bool> poolStarted(false);
std::atomic<bool> helpersAbandoned(false);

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

// `function` runs when the program calls exit (returning from main does),
// before the process ends: the C runtime's table of the process, not this
// module's own (which runs at the module's unload, in a server at the
// process's end, when its other threads have been ended).
void RunAtProgramExit(void (*function)())
{
    using Register = int(__cdecl*)(void (*)());
    HMODULE runtime = GetModuleHandleA("msvcrt.dll");
    auto atProgramExit =
        runtime ? reinterpret_cast<Register>(reinterpret_cast<void*>(GetProcAddress(runtime, "atexit"))) : nullptr;
    if (atProgramExit)
        atProgramExit(function);
}

void StartPool(PerlInterpreter* parent, unsigned long poolSize)
{
    KeepModuleLoaded();
    pool = new Pool(parent, poolSize);
    unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    pool->StartHelpers(std::min(4u, std::max(2u, processors / 4)));
    // Runs before the destructors of the static objects made before it
    // (the helpers use them), in the reverse order of registration: in a
    // program that links this code, and in the program that loaded this
    // module; the first to run waits.
    std::atexit(WarmInterpreters::StopHelpers);
    RunAtProgramExit(WarmInterpreters::StopHelpers);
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

void StopHelpers()
{
    if (pool && !helpersAbandoned.load())
        pool->StopHelpers(StopWaitMs);
}

void AbandonHelpers()
{
    helpersAbandoned.store(true);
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
