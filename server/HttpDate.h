// Date texts for HTTP headers and the access log.
#pragma once

#include "Platform.h"

#include <string>

// "Sun, 06 Nov 1994 08:49:37 GMT" for a UTC time.
std::string FormatHttpDate(const SYSTEMTIME& utc);
std::string HttpDateNow();
// Last-Modified text of a file time.
std::string FormatHttpDate(const FILETIME& utc);
// "06/Nov/1994:08:49:37 +0000", the Common Log Format's time.
std::string FormatClfDate(const SYSTEMTIME& utc);
