// A lock and a condition of the system's own (SRWLOCK, CONDITION_VARIABLE),
// usable with std::lock_guard and std::unique_lock. Under Wine they wait and
// wake within the process; the C++ library's std::mutex and
// std::condition_variable (the threads library's events and semaphores) take
// a round trip to the wineserver for every wait and every wake, which the
// threads handing work to each other on every request pay under load. The
// server's workers and output queues and the extension's warm pool use them.
#pragma once

#include <windows.h>

#include <mutex>

class SlimMutex {
public:
    SlimMutex() = default;
    SlimMutex(const SlimMutex&) = delete;
    SlimMutex& operator=(const SlimMutex&) = delete;

    void lock() { AcquireSRWLockExclusive(&srw); }
    bool try_lock() { return TryAcquireSRWLockExclusive(&srw) != 0; }
    void unlock() { ReleaseSRWLockExclusive(&srw); }
    SRWLOCK* native() { return &srw; }

private:
    SRWLOCK srw = SRWLOCK_INIT;
};

class SlimCondition {
public:
    SlimCondition() = default;
    SlimCondition(const SlimCondition&) = delete;
    SlimCondition& operator=(const SlimCondition&) = delete;

    // Waits (releasing the lock meanwhile) until `ready()` holds.
    template <class Ready>
    void wait(std::unique_lock<SlimMutex>& hold, Ready ready)
    {
        while (!ready())
            SleepConditionVariableSRW(&condition, hold.mutex()->native(), INFINITE, 0);
    }
    void notify_one() { WakeConditionVariable(&condition); }
    void notify_all() { WakeAllConditionVariable(&condition); }

private:
    CONDITION_VARIABLE condition = CONDITION_VARIABLE_INIT;
};
