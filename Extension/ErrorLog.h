// The append-only error log "Tobrin-Err.log" beside the module.
#pragma once

class ErrorLog {
public:
    // Appends one entry: a time-stamped header, then `text` with CR LF line
    // ends. scriptName may be null; code -1 means no code.
    static void Append(const char* text, const char* scriptName, int code);
};
