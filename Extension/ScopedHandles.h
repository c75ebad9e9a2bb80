// Owners for the Windows handles and locks the extension front opens: each
// closes or releases what it holds when it goes out of scope.
#pragma once

#include <windows.h>

class ScopedFile {
public:
    explicit ScopedFile(HANDLE file)
        : file(file)
    {
    }
    ~ScopedFile()
    {
        if (IsOpen())
            CloseHandle(file);
    }
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;

    bool IsOpen() const { return file != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return file; }

private:
    HANDLE file;
};

class ScopedRegistryKey {
public:
    ScopedRegistryKey() = default;
    ~ScopedRegistryKey()
    {
        if (key)
            RegCloseKey(key);
    }
    ScopedRegistryKey(const ScopedRegistryKey&) = delete;
    ScopedRegistryKey& operator=(const ScopedRegistryKey&) = delete;

    // Opens `subKey` of `hive` for reading; false when it cannot be opened.
    bool OpenForReading(HKEY hive, const char* subKey)
    {
        return RegOpenKeyExA(hive, subKey, 0, KEY_READ, &key) == ERROR_SUCCESS;
    }
    HKEY Get() const { return key; }

private:
    HKEY key = nullptr;
};

class ScopedLock {
public:
    explicit ScopedLock(CRITICAL_SECTION& section)
        : section(section)
    {
        EnterCriticalSection(&section);
    }
    ~ScopedLock() { LeaveCriticalSection(&section); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CRITICAL_SECTION& section;
};
