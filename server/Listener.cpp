// Resolves the bind address and opens the listening socket.
#include "Listener.h"

#include "Connection.h"
#include "Log.h"

// Turns an address and port into one bound, listening socket, trying a single resolved address and
// not falling back to the others. Every failure fills `error` and returns INVALID_SOCKET with
// nothing left open; on success the caller owns the socket.
SOCKET OpenListener(const std::string& address, int port, std::string& error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string portText = std::to_string(port);
    char text[256];
    int rc = getaddrinfo(address.c_str(), portText.c_str(), &hints, &found);
    if (rc != 0 || !found) {
        error = "cannot resolve " + address + ": " + ErrorText(rc, text, sizeof text);
        return INVALID_SOCKET;
    }
    // A name such as "localhost" binds its IPv4 address when it has one.
    addrinfo* chosen = found;
    // The first IPv4 result wins; without one, the head of the list stays chosen, so "::1" binds
    // IPv6.
    for (addrinfo* a = found; a; a = a->ai_next)
        if (a->ai_family == AF_INET) {
            chosen = a;
            break;
        }
    SOCKET s = UninheritableSocket(chosen->ai_family, chosen->ai_socktype, chosen->ai_protocol);
    if (s == INVALID_SOCKET) {
        error = std::string("cannot create a socket: ") + ErrorText(WSAGetLastError(), text, sizeof text);
        freeaddrinfo(found);
        return INVALID_SOCKET;
    }
    // No other program may bind the same port while the server has it.
    BOOL exclusive = TRUE;
    // Has to precede bind to take effect.
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
    if (bind(s, chosen->ai_addr, static_cast<int>(chosen->ai_addrlen)) != 0 || listen(s, SOMAXCONN) != 0) {
        // The text is built before closesocket, which could change the last error.
        error = "cannot listen on " + address + ":" + portText + ": " + ErrorText(WSAGetLastError(), text, sizeof text);
        closesocket(s);
        freeaddrinfo(found);
        return INVALID_SOCKET;
    }
    // Not freed earlier, since `chosen` points into this list.
    freeaddrinfo(found);
    // With port 0 the system picks the port during bind, so the socket is asked for it.
    sockaddr_storage bound{};
    int length = sizeof bound;
    getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length);
    std::string host;
    int actualPort = 0;
    DescribeAddress(reinterpret_cast<sockaddr*>(&bound), length, host, actualPort);
    // Brackets keep an IPv6 host apart from the port: "::1" with 8080 logs as [::1]:8080.
    if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    LogInfo("listening on %s:%d", host.c_str(), actualPort);
    return s;
}
