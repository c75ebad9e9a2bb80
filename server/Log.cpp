// Writes the server's messages to standard error, a whole line at a time.
#include "Log.h"

#include "Connection.h"
#include "HttpRequest.h"
#include "Platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex logLock;
const size_t lineSize = 4096;

const char* LevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Error:
        return "error";
    case LogLevel::Warn:
        return "warn";
    case LogLevel::Info:
        return "info";
    }
    return "info";
}

// The line's start: time, level and the program's name.
int Prefix(char* line, size_t size, LogLevel level)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return snprintf(line, size, "%04d/%02d/%02d %02d:%02d:%02d [%s] tobrin-server: ", now.wYear, now.wMonth, now.wDay,
                    now.wHour, now.wMinute, now.wSecond, LevelName(level));
}

void WriteLine(LogLevel level, const char* context, const char* format, va_list args)
{
    char line[lineSize];
    int n = Prefix(line, sizeof line, level);
    int m = vsnprintf(line + n, sizeof line - n, format, args);
    size_t used = m < 0 ? n : std::min(sizeof line - 1, static_cast<size_t>(n + m));
    std::lock_guard<std::mutex> hold(logLock);
    // A write that failed once (say, short of memory) must not leave the
    // stream failing every later line.
    clearerr(stderr);
    fwrite(line, 1, used, stderr);
    fputs(context, stderr);
    fputc('\n', stderr);
    fflush(stderr);
}

// Appends `text` to `out` (which holds `used` of `size` bytes) as it may
// stand in the log: quotes, backslashes and bytes that are no printable
// ASCII as \xHH, so that no client writes a line of its own into the log.
// Cut to fit; `out` stays terminated.
size_t AppendQuoted(char* out, size_t size, size_t used, const std::string& text)
{
    for (unsigned char c : text) {
        bool plain = c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
        if (used + (plain ? 1 : 4) >= size)
            break;
        if (plain)
            out[used++] = static_cast<char>(c);
        else
            used += snprintf(out + used, size - used, "\\x%02x", c);
    }
    out[used] = '\0';
    return used;
}

// ", client: ADDR[, request: "METHOD TARGET HTTP/x.y"]" into `out`, with no
// allocation (it also serves the lines about a lack of memory).
void FormatContext(char* out, size_t size, const Connection& connection, const HttpRequest* request)
{
    int n = snprintf(out, size, ", client: %s", connection.PeerAddress().c_str());
    size_t used = n < 0 ? 0 : std::min(static_cast<size_t>(n), size - 1);
    if (!request || request->method.empty())
        return;
    used += snprintf(out + used, size - used, ", request: \"");
    used = std::min(used, size - 1);
    used = AppendQuoted(out, size, used, request->method);
    used = AppendQuoted(out, size, used, " ");
    used = AppendQuoted(out, size, used, request->target);
    snprintf(out + used, size - used, " HTTP/%d.%d\"", request->versionMajor, request->versionMinor);
}

} // namespace

void Log(LogLevel level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteLine(level, "", format, args);
    va_end(args);
}

void LogError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteLine(LogLevel::Error, "", format, args);
    va_end(args);
}

void LogWarn(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteLine(LogLevel::Warn, "", format, args);
    va_end(args);
}

void LogInfo(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteLine(LogLevel::Info, "", format, args);
    va_end(args);
}

void LogForRequest(LogLevel level, const Connection& connection, const HttpRequest* request, const char* format, ...)
{
    char context[1024];
    FormatContext(context, sizeof context, connection, request);
    va_list args;
    va_start(args, format);
    WriteLine(level, context, format, args);
    va_end(args);
}

namespace {

// Socket errors a server meets, in the words of the sockets API (the
// system's own texts for them are long, and missing under Wine).
const struct {
    unsigned long code;
    const char* text;
} socketErrors[] = {
    {WSAEACCES, "permission denied"},
    {WSAEADDRINUSE, "address already in use"},
    {WSAEADDRNOTAVAIL, "address not available"},
    {WSAEAFNOSUPPORT, "address family not supported"},
    {WSAECONNABORTED, "connection aborted"},
    {WSAECONNRESET, "connection reset by peer"},
    {WSAEMFILE, "too many open sockets"},
    {WSAENOBUFS, "no buffer space available"},
    {WSAETIMEDOUT, "timed out"},
    {WSAHOST_NOT_FOUND, "host not found"},
    {WSATRY_AGAIN, "host not found, try again"},
    {WSANO_DATA, "no address for the name"},
};

} // namespace

std::string RequestContext(const Connection& connection, const HttpRequest* request)
{
    char context[1024];
    FormatContext(context, sizeof context, connection, request);
    return context;
}

const char* ErrorText(unsigned long code, char* buffer, unsigned size)
{
    for (const auto& known : socketErrors)
        if (known.code == code) {
            snprintf(buffer, size, "%s (error %lu)", known.text, code);
            return buffer;
        }
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buffer, size,
                             nullptr);
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r' || buffer[n - 1] == ' ' || buffer[n - 1] == '.'))
        buffer[--n] = 0;
    if (n == 0)
        snprintf(buffer, size, "error %lu", code);
    else
        snprintf(buffer + n, size - n, " (error %lu)", code);
    return buffer;
}
