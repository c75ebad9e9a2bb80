// A list linked through the entries themselves: listing costs no allocation.
#include "RequestsInFlight.h"

#include "SlimLock.h"

namespace {
SlimMutex lock; // taken twice by every request, by every worker
RequestInFlight* first = nullptr;
} // namespace

RequestInFlight::RequestInFlight(const Connection& c, const HttpRequest& r)
    : connection(c),
      request(r)
{
    std::lock_guard<SlimMutex> hold(lock);
    next = first;
    if (first)
        first->previous = this;
    first = this;
}

RequestInFlight::~RequestInFlight()
{
    std::lock_guard<SlimMutex> hold(lock);
    if (previous)
        previous->next = next;
    else
        first = next;
    if (next)
        next->previous = previous;
}

void RequestInFlight::ForEach(const std::function<void(const Connection&, const HttpRequest&)>& visit)
{
    std::lock_guard<SlimMutex> hold(lock);
    for (RequestInFlight* r = first; r; r = r->next)
        visit(r->connection, r->request);
}
