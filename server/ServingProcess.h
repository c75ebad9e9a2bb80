// The link between the supervising process and a serving process it runs:
// the handles the supervisor lends the serving process (the listening
// socket, the supervisor itself, the stop signal, the two signals back, the
// shared count of answered requests) and what each side does with them.
#pragma once

#include "Platform.h"

#include <cstdint>
#include <string>

struct ServingHandles {
    int index = 0;               // 1..N: which of the supervisor's serving processes
    HANDLE listener = nullptr;   // the listening socket
    HANDLE supervisor = nullptr; // the supervising process (SYNCHRONIZE)
    HANDLE stop = nullptr;       // set by the supervisor: stop serving
    HANDLE ready = nullptr;      // set by the serving process: it serves
    HANDLE stopping = nullptr;   // set by the serving process: it stops cleanly
    HANDLE answered = nullptr;   // a mapping holding the answered-request count
};

// The value of --serving-process: the index and the handle numbers.
std::string FormatServingHandles(const ServingHandles& handles);
bool ParseServingHandles(const std::string& text, ServingHandles& out);

// The serving process's side. Start() checks the handles, keeps them from
// the serving process's own children, shares the answered-request count and
// starts a thread that asks the server to stop when the supervisor sets the
// stop signal or ends. Returns false with the reason in `error`.
class ServingProcessLink {
public:
    bool Start(const ServingHandles& handles, std::string& error);
    SOCKET Listener() const { return reinterpret_cast<SOCKET>(handles.listener); }
    void AnnounceReady() const;
    void AnnounceStopping() const;

private:
    ServingHandles handles;
};
