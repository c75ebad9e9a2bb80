// The one watchdog of every script's time limit: a periodic timer of the
// process's timer queue, made when the first limit is armed, looks at the
// armed hosts four times a second and fires the time limit of each whose
// deadline has passed (again at every look, until it is disarmed). Arming
// and disarming only link the host into a list under a lock, so a request
// pays no system call for its limit.
#pragma once

#include <windows.h>

class ExtHost;

namespace ScriptWatchdog {

class List;

// A host's place in the watchdog's list, kept in the host's time limit
// (TimeLimitState.h): whether it is armed, its neighbours in the list and
// its deadline (milliseconds of the system's tick count). Only the watchdog
// changes it, under its lock.
class Entry {
public:
    bool Armed() const { return armed; }

private:
    friend class List;
    bool armed = false;
    ExtHost* previous = nullptr;
    ExtHost* next = nullptr;
    ULONGLONG deadline = 0;
};

// The host's deadline is `seconds` from now.
void Arm(ExtHost& host, unsigned seconds);
// No firing for the host is under way or comes after this.
void Disarm(ExtHost& host);
// At the module's shut-down: no look starts after this.
void Stop();

} // namespace ScriptWatchdog
