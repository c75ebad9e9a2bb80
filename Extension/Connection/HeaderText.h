// Reading of the script's first output and the Date line of the response
// head.
#pragma once

#include <windows.h>

#include <cstddef>

namespace HeaderText {

// "location:" at the start, the word in any letter case, the colon exact.
bool StartsWithLocation(const char* text);

// "http/" or "status:" at the start, the word in any letter case.
bool StartsWithStatusLine(const char* text);

// Both a status mark ('s' or 'S' then "tatus: 302") and a location mark ('l'
// or 'L' then "ocation: ") anywhere in the text, in either order.
bool HasLocationAndStatus302(const char* text);

// "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n" for the UTC time `utc`;
// returns the length written (cut to fit `size`).
size_t FormatDateLine(char* buffer, size_t size, const SYSTEMTIME& utc);

// The same line for the current time of the system clock.
size_t FormatDateLine(char* buffer, size_t size);

} // namespace HeaderText
