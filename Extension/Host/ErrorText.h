// The error text of one request: pieces are appended in amortised constant
// time (the buffer doubles), with a newline between pieces unless the text
// so far ends in one.
//
// At most HeldLimit bytes are held. A piece that would make the held text
// longer is taken as far as it fits, the full text goes to the spill
// function (the request's error log entry), and the rest starts a new held
// text: a script that writes without end to its standard error is logged in
// pieces of HeldLimit bytes as it writes, never held whole.
#pragma once

#include <cstddef>

class ErrorText {
public:
    // 1 MiB: far more than any diagnostic a script prints, little beside an
    // interpreter's own memory.
    static const size_t HeldLimit = 1 << 20;

    // Called with each full text (NUL-terminated, HeldLimit bytes or fewer).
    using Spill = void (*)(void* context, const char* text);

    ErrorText(Spill spill, void* context);
    ~ErrorText();
    ErrorText(const ErrorText&) = delete;
    ErrorText& operator=(const ErrorText&) = delete;

    // Appends exactly `length` bytes. A failed allocation spills what is
    // held and keeps the rest of the piece out.
    void Append(const char* text, size_t length);

    // The held text; null when nothing was appended since the last Clear
    // (an empty piece makes an empty text).
    const char* Text() const { return appended ? (data ? data : "") : nullptr; }
    size_t Length() const { return length; }
    // Some of the text has gone to the spill function since the last Clear.
    bool Spilled() const { return spilled; }
    // Forgets the held text (the buffer is kept for the next one).
    void Clear();

private:
    bool Reserve(size_t needed);
    void SpillHeld();

    Spill spill;
    void* context;
    char* data;
    size_t length;
    size_t capacity;
    bool appended;
    bool spilled;
    // The text so far, spilled or held, is not empty and does not end in a
    // newline: the next piece is separated from it.
    bool needsSeparator;
};
