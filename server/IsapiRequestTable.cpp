// A map from ConnID numbers to requests, with a count of the callbacks under
// way for each.
#include "IsapiRequestTable.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <map>

namespace {

struct Entry {
    IsapiRequest* request;
    unsigned calls;
};

std::mutex lock;
std::condition_variable callEnded;
std::map<uintptr_t, Entry> entries; // (its iterators outlive insertions)
uintptr_t lastId = 0;

} // namespace

namespace IsapiRequestTable {

HCONN Add(IsapiRequest* request)
{
    std::lock_guard<std::mutex> hold(lock);
    // Numbers are not given out again while the process runs (a 32-bit
    // count wraps after four billion requests; one still listed is skipped).
    do
        ++lastId;
    while (lastId == 0 || entries.count(lastId));
    entries[lastId] = {request, 0};
    return reinterpret_cast<HCONN>(lastId);
}

void Remove(HCONN id)
{
    std::unique_lock<std::mutex> hold(lock);
    auto found = entries.find(reinterpret_cast<uintptr_t>(id));
    if (found == entries.end())
        return;
    callEnded.wait(hold, [&] { return found->second.calls == 0; });
    entries.erase(found);
}

Use::Use(HCONN connId)
    : id(connId),
      request(nullptr)
{
    std::lock_guard<std::mutex> hold(lock);
    auto found = entries.find(reinterpret_cast<uintptr_t>(id));
    if (found == entries.end())
        return;
    ++found->second.calls;
    request = found->second.request;
}

Use::~Use()
{
    if (!request)
        return;
    std::lock_guard<std::mutex> hold(lock);
    auto found = entries.find(reinterpret_cast<uintptr_t>(id));
    if (found != entries.end() && --found->second.calls == 0)
        callEnded.notify_all();
}

} // namespace IsapiRequestTable
