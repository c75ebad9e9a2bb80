// Small text operations on Windows paths.
#include "PathText.h"

#include <cstdio>
#include <cstring>

void UseBackslashes(char* path)
{
    for (char* c = path; *c; ++c) {
        if (*c == '/')
            *c = '\\';
    }
}

bool PathInSameDirectory(const char* path, const char* fileName, char* out, size_t outSize)
{
    if (outSize == 0)
        return false;
    const char* lastBackslash = std::strrchr(path, '\\');
    // Counts the backslash itself: for "C:\a\b.dll" it is 5, keeping "C:\a\"; without one it is 0
    // and only fileName is written.
    size_t directoryLength = lastBackslash ? static_cast<size_t>(lastBackslash - path) + 1 : 0;
    int written = std::snprintf(out, outSize, "%.*s%s", static_cast<int>(directoryLength), path, fileName);
    // snprintf returns the full length without the terminator, so a result equal to outSize is
    // already cut.
    if (written < 0 || static_cast<size_t>(written) >= outSize) {
        out[0] = '\0';
        return false;
    }
    return true;
}
