// The script's child processes: the standard handles the next child is
// started with while a pipe spawn is under way, the handles of the children
// the host keeps to end them with the script (under their lock: the
// watchdog's thread ends them), and the request's job every child is put
// into (ScriptChildren.cpp). The host starts and waits for the children
// (ChildProcesses.cpp, CommandWaits.cpp); the time limit ends them
// (ScriptTimeLimit.cpp).
#pragma once

#include <windows.h>

#include <mutex>
#include <vector>

class ScriptChildren {
public:
    // A child's standard input, output and error.
    struct StandardHandles {
        HANDLE in;
        HANDLE out;
        HANDLE err;
    };

    ScriptChildren() = default;
    // Closes the kept handles and the job's handle, leaving what runs in
    // the job running.
    ~ScriptChildren();
    ScriptChildren(const ScriptChildren&) = delete;
    ScriptChildren& operator=(const ScriptChildren&) = delete;

    // The next child's standard handles become `handles`; answers those
    // offered before, to be offered again once the spawn is done.
    StandardHandles OfferToNextChild(const StandardHandles& handles);
    // Whether a pipe spawn is under way, and then the handles it offers its
    // child in `handles` (its errors go where its output goes unless it
    // offers an error handle of its own).
    bool PipeSpawnHandles(StandardHandles& handles) const;

    // `child` joins the request's job (made with the first child).
    void JoinJob(HANDLE child);
    // Keeps `child`'s handle until the host goes.
    void Keep(HANDLE child);
    // Keeps `child`'s handle as Keep does; when `stopped` answers
    // true (asked under the lock, once the handle is kept) the child and the
    // job are ended at once: the script was stopped meanwhile.
    template <typename Stopped>
    void KeepUnlessStopped(HANDLE child, Stopped stopped)
    {
        std::lock_guard<std::mutex> guard(childLock);
        children.push_back(child);
        if (stopped()) {
            ::TerminateProcess(child, 1);
            EndJob();
        }
    }
    // Ends the kept children still running and every process of the job.
    void EndAll();

private:
    // Under the lock.
    void EndJob();
    void CloseJob();

    HANDLE pendingChildIn = INVALID_HANDLE_VALUE;
    HANDLE pendingChildOut = INVALID_HANDLE_VALUE;
    // The next child's standard error when it is not pendingChildOut.
    HANDLE pendingChildErr = INVALID_HANDLE_VALUE;
    std::mutex childLock;
    std::vector<HANDLE> children;
    // Null until the first child.
    HANDLE childJob = nullptr;
};
