// The buffer a server variable's value is answered in when Perl asks the
// script's environment for a name it does not hold (EnvironmentLookups.cpp).
// One per interpreter, from the interpreter's own allocator: Perl keeps
// pointing at the answer, and each value answered overwrites the previous
// one. The host never frees it; it goes with the interpreter's memory.
#pragma once

#include <windows.h>

class ClientConnection;

class ServerValueBuffer {
public:
    // `name`'s value from the server, the buffer grown as far as the server
    // says it needs; null when the server has none (or no memory is left).
    char* Fetch(ClientConnection& connection, const char* name);
    // Forgets the buffer: the next interpreter's memory is another.
    void Forget()
    {
        value = nullptr;
        size = 0;
    }

private:
    char* value = nullptr;
    DWORD size = 0;
};
