// What the script's time limit keeps (ScriptTimeLimit.cpp): its seconds (0
// is none), whether they ran out (set on the watchdog's thread, read on the
// script's), the host's place in the watchdog's list (ScriptWatchdog.h),
// and the thread running the interpreter's code now (0: none), under its
// lock, which a stop holds while it breaks that thread's waits.
#pragma once

#include "ScriptWatchdog.h"

#include <windows.h>

#include <atomic>
#include <mutex>

class TimeLimitState {
public:
    void SetSeconds(unsigned seconds) { timeLimitSeconds = seconds; }
    unsigned Seconds() const { return timeLimitSeconds; }
    bool Limited() const { return timeLimitSeconds != 0; }

    bool RanOut() const { return timedOut.load(); }
    void MarkRanOut() { timedOut.store(true); }

    bool Armed() const { return watchdogEntry.Armed(); }
    ScriptWatchdog::Entry& WatchdogEntry() { return watchdogEntry; }

    // The calling thread runs the interpreter's code from now on; answers
    // the one that ran it before, to be put back by LeaveScriptThread.
    DWORD EnterScriptThread();
    void LeaveScriptThread(DWORD saved);
    // Breaks what the script's thread waits in: its synchronous I/O (a
    // socket's accept, read or select) is cancelled, and an alertable wait
    // (Win32::Sleep, select without descriptors) is woken. Nothing when no
    // thread runs the script.
    void BreakScriptThreadWaits();

private:
    unsigned timeLimitSeconds = 0;
    std::atomic<bool> timedOut{false};
    ScriptWatchdog::Entry watchdogEntry;
    std::mutex scriptThreadLock;
    DWORD scriptThreadId = 0;
};
