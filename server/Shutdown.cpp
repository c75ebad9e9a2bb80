// Shut-down signalling between the console handler, the workers and main().
#include "Shutdown.h"

#include "Log.h"
#include "Platform.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {
std::mutex stopLock;
std::condition_variable stopSignal;
bool stopRequested = false;
// Mirrors stopRequested so that ShutdownRequested can poll without taking stopLock; the condition
// variable needs the plain flag under the lock.
std::atomic<bool> stopFlag{false};
std::atomic<uint64_t> answered{0};
volatile LONG64* sharedAnswered = nullptr; // int64_t is LONG64 here

BOOL WINAPI OnConsoleControl(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        RequestShutdown(event == CTRL_CLOSE_EVENT ? "console closed" : "interrupted");
        return TRUE;
    }
    return FALSE;
}
} // namespace

void InstallShutdownHandler()
{
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void RequestShutdown(const char* reason)
{
    std::lock_guard<std::mutex> hold(stopLock);
    if (stopRequested)
        return;
    stopRequested = true;
    stopFlag = true;
    LogInfo("shutting down (%s)", reason);
    stopSignal.notify_all();
}

bool ShutdownRequested()
{
    return stopFlag.load(std::memory_order_relaxed);
}

void WaitForShutdown()
{
    std::unique_lock<std::mutex> hold(stopLock);
    // The predicate makes a request that came before this call return at once, and sends spurious
    // wake-ups back to waiting.
    stopSignal.wait(hold, [] { return stopRequested; });
}

void CountAnsweredRequest(uint64_t limit)
{
    uint64_t n = sharedAnswered ? static_cast<uint64_t>(InterlockedIncrement64(sharedAnswered)) : ++answered;
    // Both increments return the new value, so exactly one request sees n == limit, even when
    // several processes share the count; later ones pass it by without another request to stop.
    if (limit != 0 && n == limit)
        RequestShutdown("--max-requests reached");
}

void ShareAnsweredCount(volatile int64_t* counter)
{
    sharedAnswered = counter;
}
