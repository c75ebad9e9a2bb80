// Cutting a request's mapped physical path right after the script's file.
#include "ScriptPath.h"

#include <windows.h>

#include <cstring>

namespace {

// The first occurrence of `name` in `path` that forms a whole component;
// its index, or -1.
int FindComponent(const char* path, const char* name)
{
    size_t nameLength = std::strlen(name);
    for (const char* match = std::strstr(path, name); match; match = std::strstr(match + 1, name)) {
        bool startsComponent = match > path && match[-1] == '\\';
        char after = match[nameLength];
        if (startsComponent && (after == '\\' || after == '\0'))
            return static_cast<int>(match - path);
    }
    return -1;
}

} // namespace

bool TrimScriptPath(char* path, char* scriptName)
{
    char* lastBackslash = std::strrchr(scriptName, '\\');
    char* fileName = lastBackslash ? lastBackslash + 1 : scriptName;
    size_t nameLength = std::strlen(fileName);
    if (nameLength == 0) {
        path[0] = '\0';
        return false;
    }

    int match = FindComponent(path, fileName);
    if (match < 0) {
        char upperPath[261];
        std::strncpy(upperPath, path, sizeof upperPath - 1);
        upperPath[sizeof upperPath - 1] = '\0';
        CharUpperBuffA(upperPath, static_cast<DWORD>(std::strlen(upperPath)));
        CharUpperBuffA(fileName, static_cast<DWORD>(nameLength));
        match = FindComponent(upperPath, fileName);
    }
    if (match < 0)
        return false;
    path[match + nameLength] = '\0';
    return true;
}
