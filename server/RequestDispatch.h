// Serves the requests of one connection on the worker that owns it.
#pragma once

#include "Connection.h"
#include "ServerContext.h"

enum class AfterRequests {
    Idle,  // keep-alive: watch the connection for the next request
    Close, // answer finished or failed: close it
};

AfterRequests ServeConnection(ServerContext& server, Connection& connection);
