// The request body as the script's standard input reads it: first the bytes
// the server has already read (lpbData), then further bytes from ReadClient,
// with room for one character given back.
#include "IsapiConnection.h"

#include <cstring>

int IsapiConnection::Read(char* buffer, int count, DWORD* errorOut)
{
    if (count <= 0)
        return 0;

    int delivered = 0;
    if (pushback != -1) {
        buffer[delivered++] = static_cast<char>(pushback & 0xFF);
        pushback = -1;
        --count;
        if (count == 0)
            return delivered;
    }

    EXTENSION_CONTROL_BLOCK* record = requestRecord;
    if (bodyPosition < record->cbAvailable) {
        DWORD preloaded = record->cbAvailable - bodyPosition;
        DWORD n = static_cast<DWORD>(count) < preloaded ? static_cast<DWORD>(count) : preloaded;
        std::memcpy(buffer + delivered, record->lpbData + bodyPosition, n);
        bodyPosition += n;
        delivered += static_cast<int>(n);
        count -= static_cast<int>(n);
    }

    // A short answer from the server does not end the read: ask again for the
    // rest until the count is met, the body is used up or the server stops.
    while (count > 0 && bodyPosition < record->cbTotalBytes) {
        DWORD size = static_cast<DWORD>(count);
        if (!record->ReadClient(record->ConnID, buffer + delivered, &size)) {
            if (errorOut)
                *errorOut = GetLastError();
            break;
        }
        if (size == 0)
            break;
        if (size > static_cast<DWORD>(count))
            size = static_cast<DWORD>(count);
        bodyPosition += size;
        delivered += static_cast<int>(size);
        count -= static_cast<int>(size);
    }
    return delivered;
}

int IsapiConnection::Ungetc(int ch)
{
    if (pushback != -1 || ch == -1)
        return -1;
    pushback = ch;
    return ch;
}
