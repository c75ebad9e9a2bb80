// The append-only error log "Tobrin-Err.log" beside the module.
#pragma once

#include <windows.h>

#include <cstddef>

class ErrorLog {
public:
    // Appends one entry in one write: a time-stamped header, then `text`
    // with CR LF line ends. scriptName may be null; code -1 means no code.
    // Other processes may append to the same file meanwhile.
    static void Append(const char* text, const char* scriptName, int code);

    // The lock that serialises appends; it exists from the end of a
    // successful start-up to shut-down, and Append may only run in between.
    static void CreateLock();
    static void DeleteLock();

    // Formats an entry's header for the local time `time` into `buffer`;
    // returns its length (cut to fit the buffer).
    static size_t FormatHeader(char* buffer, size_t size, const SYSTEMTIME& time, const char* scriptName, int code);
};
