#include "ScriptWatchdog.h"

#include "ExtHost.h"

#include <windows.h>

#include <mutex>

namespace {

const DWORD LookMilliseconds = 250;

std::mutex armedLock;
ExtHost* armed = nullptr; // first of the list, linked through the hosts' entries
HANDLE timer = nullptr;
bool stopped = false;

} // namespace

// The list of armed hosts, linked through their entries; under armedLock.
class ScriptWatchdog::List {
public:
    static void Link(ExtHost& host, ULONGLONG deadline)
    {
        Entry& entry = host.timeLimit.WatchdogEntry();
        entry.deadline = deadline;
        entry.previous = nullptr;
        entry.next = armed;
        if (armed)
            armed->timeLimit.WatchdogEntry().previous = &host;
        armed = &host;
        entry.armed = true;
    }

    static void Unlink(ExtHost& host)
    {
        Entry& entry = host.timeLimit.WatchdogEntry();
        if (!entry.armed)
            return;
        if (entry.previous)
            entry.previous->timeLimit.WatchdogEntry().next = entry.next;
        else
            armed = entry.next;
        if (entry.next)
            entry.next->timeLimit.WatchdogEntry().previous = entry.previous;
        entry.previous = entry.next = nullptr;
        entry.armed = false;
    }

    // In the timer thread itself (no thread is made for it), under the
    // lock, so a host being disarmed waits for the look to end.
    static void CALLBACK Look(void*, BOOLEAN)
    {
        std::lock_guard<std::mutex> guard(armedLock);
        ULONGLONG now = GetTickCount64();
        for (ExtHost* host = armed; host; host = host->timeLimit.WatchdogEntry().next)
            if (now >= host->timeLimit.WatchdogEntry().deadline)
                host->TimeLimitReached();
    }
};

void ScriptWatchdog::Arm(ExtHost& host, unsigned seconds)
{
    std::lock_guard<std::mutex> guard(armedLock);
    if (stopped)
        return;
    if (!timer && !CreateTimerQueueTimer(&timer, nullptr, List::Look, nullptr, LookMilliseconds, LookMilliseconds,
                                         WT_EXECUTEINTIMERTHREAD)) {
        timer = nullptr;
        return;
    }
    List::Link(host, GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000u);
}

void ScriptWatchdog::Disarm(ExtHost& host)
{
    std::lock_guard<std::mutex> guard(armedLock);
    List::Unlink(host);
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
