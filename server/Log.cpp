// Writes the server's messages to standard error, a whole line at a time.
#include "Log.h"

#include "Platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {
std::mutex logLock;
}

void LogError(const char* format, ...) {
    char line[2048];
    int n = snprintf(line, sizeof line, "tobrin-server: ");
    va_list args;
    va_start(args, format);
    vsnprintf(line + n, sizeof line - n - 1, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(logLock);
    fputs(line, stderr);
    fputc('\n', stderr);
    fflush(stderr);
}

const char* ErrorText(unsigned long code, char* buffer, unsigned size) {
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                             buffer, size, nullptr);
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r' || buffer[n - 1] == ' ' || buffer[n - 1] == '.'))
        buffer[--n] = 0;
    if (n == 0) snprintf(buffer, size, "error %lu", code);
    else snprintf(buffer + n, size - n, " (error %lu)", code);
    return buffer;
}
