// Formats times as RFC 7231 dates and as Common Log Format stamps, in UTC.
#include "HttpDate.h"

#include <cstdio>

namespace {
// English names are fixed here because HTTP dates and log stamps must not follow the locale;
// wDayOfWeek counts from 0 for Sunday.
const char* const dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* MonthName(WORD month)
{
    // wMonth counts from 1, so 11 picks entry 10, "Nov"; a month outside 1-12 gives "Jan" instead
    // of reading past the table.
    return month >= 1 && month <= 12 ? monthNames[month - 1] : "Jan";
}
} // namespace

std::string FormatHttpDate(const SYSTEMTIME& t)
{
    char text[40];
    snprintf(text, sizeof text, "%s, %02u %s %04u %02u:%02u:%02u GMT", dayNames[t.wDayOfWeek % 7], t.wDay,
             MonthName(t.wMonth), t.wYear, t.wHour, t.wMinute, t.wSecond);
    return text;
}

std::string HttpDateNow()
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    return FormatHttpDate(now);
}

std::string FormatHttpDate(const FILETIME& utc)
{
    SYSTEMTIME t;
    // A file time that cannot be converted gets the current time, so the caller still has a
    // well-formed date.
    if (!FileTimeToSystemTime(&utc, &t))
        return HttpDateNow();
    return FormatHttpDate(t);
}

std::string FormatClfDate(const SYSTEMTIME& t)
{
    char text[40];
    snprintf(text, sizeof text, "%02u/%s/%04u:%02u:%02u:%02u +0000", t.wDay, MonthName(t.wMonth), t.wYear, t.wHour,
             t.wMinute, t.wSecond);
    return text;
}
