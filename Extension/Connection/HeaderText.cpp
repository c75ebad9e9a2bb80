// Reading of the script's first output and the Date line of the response
// head.
#include "HeaderText.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace HeaderText {

namespace {

// Only `text` is lowered, so `word` must be given in lower case. A text shorter than the word
// fails at its terminator and nothing past it is read: "loc" against "location" stops at index 3.
bool StartsWithWordAnyCase(const char* text, const char* word, char after)
{
    size_t length = std::strlen(word);
    for (size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i])
            return false;
    }
    return text[length] == after;
}

// A mark is its first letter in either case followed by `rest` exactly.
bool ContainsMark(const char* text, char letter, const char* rest)
{
    char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    size_t restLength = std::strlen(rest);
    for (const char* c = text; *c; ++c) {
        // strncmp stops at the terminator, so a mark cut off by the end of the text does not
        // match. After the first letter the case counts: "STATUS: 302" is not found.
        if ((*c == letter || *c == upper) && std::strncmp(c + 1, rest, restLength) == 0)
            return true;
    }
    return false;
}

const char* const DayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const MonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

bool StartsWithLocation(const char* text)
{
    return StartsWithWordAnyCase(text, "location", ':');
}

bool StartsWithStatusLine(const char* text)
{
    return StartsWithWordAnyCase(text, "http", '/') || StartsWithWordAnyCase(text, "status", ':');
}

bool HasLocationAndStatus302(const char* text)
{
    return ContainsMark(text, 's', "tatus: 302") && ContainsMark(text, 'l', "ocation: ");
}

size_t FormatDateLine(char* buffer, size_t size, const SYSTEMTIME& utc)
{
    if (size == 0)
        return 0;
    // The remainder here and the range check below keep both indexes inside their tables; a month
    // outside 1 to 12 reads as Jan.
    const char* day = DayNames[utc.wDayOfWeek % 7];
    const char* month = MonthNames[(utc.wMonth >= 1 && utc.wMonth <= 12) ? utc.wMonth - 1 : 0];
    int length = std::snprintf(buffer, size, "Date: %s, %02d %s %d %02d:%02d:%02d GMT\r\n", day, utc.wDay, month,
                               utc.wYear, utc.wHour, utc.wMinute, utc.wSecond);
    if (length < 0)
        return 0;
    // snprintf returns the length the whole line needs, not what it stored. The line is normally
    // 37 characters, so a size of 20 stores 19 and a terminator, and 19 is returned.
    return static_cast<size_t>(length) < size ? static_cast<size_t>(length) : size - 1;
}

size_t FormatDateLine(char* buffer, size_t size)
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    return FormatDateLine(buffer, size, now);
}

} // namespace HeaderText
