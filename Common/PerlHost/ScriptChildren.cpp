// The script's child processes and the job object of a request's children:
// every process a script starts (a command of system, a pipe or backticks,
// `system 1, ...`) is put into one job of the request, made with the first
// child, and the processes those start are in it too. A stop for the time
// limit ends the whole job, and so does the module's shut-down for the
// requests still running then. While the request lasts the job ends its
// processes when its last handle closes, so a server process that ends
// without unloading the module (a shut-down that gives up on a request, a
// crash) takes them with it; when the host goes, that is switched off
// before its handle is closed: children of a script that ended normally may
// outlive it.
#include "ScriptChildren.h"

#include "ChildJobs.h"

#include <algorithm>

namespace {

// The jobs of the hosts alive now.
std::mutex jobsLock;
std::vector<HANDLE> jobs;

bool EndOnClose(HANDLE job, bool on)
{
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = on ? JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : 0;
    return ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) != FALSE;
}

} // namespace

#ifdef TOBRIN_TEST_CHILD_RUNS_FIRST
// A test build's widening of the moment between a child's creation and its
// joining the job (tests/e2e/childfirst).
void LetChildRunFirst(HANDLE child);
#endif

ScriptChildren::~ScriptChildren()
{
    for (HANDLE child : children)
        ::CloseHandle(child);
    CloseJob();
}

ScriptChildren::StandardHandles ScriptChildren::OfferToNextChild(const StandardHandles& handles)
{
    StandardHandles saved = {pendingChildIn, pendingChildOut, pendingChildErr};
    pendingChildIn = handles.in;
    pendingChildOut = handles.out;
    pendingChildErr = handles.err;
    return saved;
}

bool ScriptChildren::PipeSpawnHandles(StandardHandles& handles) const
{
    if (pendingChildIn == INVALID_HANDLE_VALUE && pendingChildOut == INVALID_HANDLE_VALUE)
        return false;
    handles.in = pendingChildIn;
    handles.out = pendingChildOut;
    handles.err = pendingChildErr != INVALID_HANDLE_VALUE ? pendingChildErr : pendingChildOut;
    return true;
}

void ScriptChildren::JoinJob(HANDLE child)
{
#ifdef TOBRIN_TEST_CHILD_RUNS_FIRST
    LetChildRunFirst(child);
#endif
    std::lock_guard<std::mutex> guard(childLock);
    if (!childJob) {
        HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
        if (!job)
            return;
        EndOnClose(job, true);
        std::lock_guard<std::mutex> registry(jobsLock);
        jobs.push_back(job);
        childJob = job;
    }
    ::AssignProcessToJobObject(childJob, child);
}

void ScriptChildren::Keep(HANDLE child)
{
    std::lock_guard<std::mutex> guard(childLock);
    children.push_back(child);
}

// The processes the children started are in the job too.
void ScriptChildren::EndAll()
{
    std::lock_guard<std::mutex> guard(childLock);
    for (HANDLE child : children)
        if (::WaitForSingleObject(child, 0) == WAIT_TIMEOUT)
            ::TerminateProcess(child, 1);
    EndJob();
}

void ScriptChildren::EndJob()
{
    if (childJob)
        ::TerminateJobObject(childJob, 1);
}

void ScriptChildren::CloseJob()
{
    if (!childJob)
        return;
    {
        std::lock_guard<std::mutex> registry(jobsLock);
        jobs.erase(std::remove(jobs.begin(), jobs.end(), childJob), jobs.end());
    }
    EndOnClose(childJob, false);
    ::CloseHandle(childJob);
    childJob = nullptr;
}

void ChildJobs::EndAll()
{
    std::lock_guard<std::mutex> registry(jobsLock);
    for (HANDLE job : jobs)
        ::TerminateJobObject(job, 1);
}
