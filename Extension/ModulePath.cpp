// The module's own file path, taken once at start-up.
#include "ModulePath.h"

#include <cstring>

char ModulePath[512];

DWORD StripLongPathPrefix(char* path, DWORD length)
{
    if (length > 4 && std::strncmp(path, "\\\\?\\", 4) == 0) {
        std::memmove(path, path + 4, length - 4 + 1);
        return length - 4;
    }
    return length;
}

DWORD GetModulePath(HMODULE module, char* buffer, DWORD size)
{
    if (size == 0)
        return 0;
    DWORD length = GetModuleFileNameA(module, buffer, size);
    // A path cut to the buffer's size is not terminated on every system.
    if (length >= size)
        length = size - 1;
    buffer[length] = '\0';
    return StripLongPathPrefix(buffer, length);
}
