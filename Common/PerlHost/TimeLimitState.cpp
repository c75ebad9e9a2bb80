#include "TimeLimitState.h"

namespace {

void CALLBACK WakeFromAlertableWait(ULONG_PTR) {}

} // namespace

DWORD TimeLimitState::EnterScriptThread()
{
    std::lock_guard<std::mutex> guard(scriptThreadLock);
    DWORD saved = scriptThreadId;
    scriptThreadId = ::GetCurrentThreadId();
    return saved;
}

void TimeLimitState::LeaveScriptThread(DWORD saved)
{
    std::lock_guard<std::mutex> guard(scriptThreadLock);
    scriptThreadId = saved;
}

// The thread cannot leave its call into Perl meanwhile (LeaveScriptThread
// takes the lock held here), so nothing of the server's is cancelled.
void TimeLimitState::BreakScriptThreadWaits()
{
    std::lock_guard<std::mutex> guard(scriptThreadLock);
    if (scriptThreadId == 0)
        return;
    HANDLE thread = ::OpenThread(THREAD_TERMINATE | THREAD_SET_CONTEXT, FALSE, scriptThreadId);
    if (!thread)
        return;
    ::CancelSynchronousIo(thread);
    ::QueueUserAPC(WakeFromAlertableWait, thread, 0);
    ::CloseHandle(thread);
}
