// The full path of Tobrin.dll, without a leading "\\?\" and with backslashes
// only; written once at start-up. The error log and Perl56.dll are found
// beside it, and it is every script's program name.
#pragma once

#include <windows.h>

extern char ModulePath[512];

// Fills `buffer` (of `size` bytes) with the file path of `module`, without a
// leading "\\?\", always terminated; returns its length.
DWORD GetModulePath(HMODULE module, char* buffer, DWORD size);

// Removes a leading "\\?\" from `path` of `length` characters when more
// follows it; returns the new length.
DWORD StripLongPathPrefix(char* path, DWORD length);
