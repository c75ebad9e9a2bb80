#include "ScriptWatchdog.h"

#include "ExtHost.h"

#include <windows.h>

#include <mutex>

namespace {

const DWORD LookMilliseconds = 250;

std::mutex armedLock;
ExtHost* armed = nullptr;  // first of the list, linked through the hosts
HANDLE timer = nullptr;
bool stopped = false;

// In the timer thread itself (no thread is made for it), under the lock,
// so a host being disarmed waits for the look to end.
void CALLBACK Look(void*, BOOLEAN)
{
    std::lock_guard<std::mutex> guard(armedLock);
    ULONGLONG now = GetTickCount64();
    for (ExtHost* host = armed; host; host = host->nextArmed)
        if (now >= host->deadline)
            host->TimeLimitReached();
}

} // namespace

void ScriptWatchdog::Arm(ExtHost& host, unsigned seconds)
{
    std::lock_guard<std::mutex> guard(armedLock);
    if (stopped)
        return;
    if (!timer && !CreateTimerQueueTimer(&timer, nullptr, Look, nullptr, LookMilliseconds, LookMilliseconds,
                                         WT_EXECUTEINTIMERTHREAD)) {
        timer = nullptr;
        return;
    }
    host.deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000u;
    host.previousArmed = nullptr;
    host.nextArmed = armed;
    if (armed)
        armed->previousArmed = &host;
    armed = &host;
    host.armed = true;
}

void ScriptWatchdog::Disarm(ExtHost& host)
{
    std::lock_guard<std::mutex> guard(armedLock);
    if (!host.armed)
        return;
    if (host.previousArmed)
        host.previousArmed->nextArmed = host.nextArmed;
    else
        armed = host.nextArmed;
    if (host.nextArmed)
        host.nextArmed->previousArmed = host.previousArmed;
    host.previousArmed = host.nextArmed = nullptr;
    host.armed = false;
}

// Called under the loader's lock: the timer is deleted without waiting for
// a look in progress (which takes microseconds and touches no host once
// none is armed).
void ScriptWatchdog::Stop()
{
    HANDLE ending;
    {
        std::lock_guard<std::mutex> guard(armedLock);
        stopped = true;
        ending = timer;
        timer = nullptr;
    }
    if (ending)
        DeleteTimerQueueTimer(nullptr, ending, nullptr);
}
