// The listening socket.
#pragma once

#include "Platform.h"

#include <string>

// Binds `address`:`port` (port 0: an ephemeral one) and listens. On success
// prints "tobrin-server: listening on ADDR:PORT" with the actual port on
// standard error. Returns INVALID_SOCKET with the reason in `error`.
SOCKET OpenListener(const std::string& address, int port, std::string& error);
