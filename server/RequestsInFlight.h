// The requests the workers are serving, so that a shut-down that cannot wait
// for them all can say which ones it left.
#pragma once

#include <functional>

class Connection;
struct HttpRequest;

// Lists a request for its lifetime (a worker's scope while it serves it).
class RequestInFlight {
public:
    RequestInFlight(const Connection& connection, const HttpRequest& request);
    ~RequestInFlight();
    RequestInFlight(const RequestInFlight&) = delete;
    RequestInFlight& operator=(const RequestInFlight&) = delete;

    // Calls `visit` for each request listed now, under the list's lock.
    static void ForEach(const std::function<void(const Connection&, const HttpRequest&)>& visit);

private:
    const Connection& connection;
    const HttpRequest& request;
    RequestInFlight* previous = nullptr;
    RequestInFlight* next = nullptr;
};
