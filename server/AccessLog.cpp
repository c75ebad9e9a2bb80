// Writes Common Log Format lines:
//   host - - [06/Nov/1994:08:49:37 +0000] "GET / HTTP/1.1" 200 1234
// The request line is escaped so that a client cannot forge log lines.
#include "AccessLog.h"

#include "HttpDate.h"
#include "Log.h"

#include <cstdio>

namespace {

// Quotes and backslashes gain a backslash, and bytes outside printable ASCII become \xNN, so a
// line feed is logged as the four characters \x0A. Because the backslash is itself escaped, a
// literal \x0A in the request stays distinct from a real line feed.
std::string EscapeRequestLine(const std::string& text)
{
    if (text.empty())
        return "-";
    std::string out;
    out.reserve(text.size());
    // The bytes must be unsigned: a negative char would be widened to int and print as FFFFFF80
    // instead of 80.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

bool AccessLog::Open(const std::string& path, std::string& error)
{
    InitializeCriticalSection(&lock);
    lockReady = true;
    if (path.empty()) {
        file = GetStdHandle(STD_OUTPUT_HANDLE);
        return true;
    }
    // Append access without general write access puts each write at the current end of the file,
    // so nothing here has to seek.
    file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        char text[256];
        error = "cannot open the access log " + path + ": " + ErrorText(GetLastError(), text, sizeof text);
        return false;
    }
    ownsFile = true;
    return true;
}

void AccessLog::Write(const AccessLogEntry& e)
{
    std::string line = e.remoteHost.empty() ? "-" : e.remoteHost;
    line += " - - [" + FormatClfDate(e.received) + "] \"" + EscapeRequestLine(e.requestLine) + "\" ";
    char tail[48];
    // Status 200 with 1234 bytes ends the line with "200 1234", and 304 without a body ends it
    // with "304 -".
    if (e.bodyBytes > 0)
        snprintf(tail, sizeof tail, "%d %llu\r\n", e.status, static_cast<unsigned long long>(e.bodyBytes));
    else
        snprintf(tail, sizeof tail, "%d -\r\n", e.status);
    line += tail;
    if (!lockReady || file == INVALID_HANDLE_VALUE || file == nullptr)
        return;
    // The line is already complete here, so the lock covers one WriteFile and lines from different
    // threads do not mix.
    EnterCriticalSection(&lock);
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    LeaveCriticalSection(&lock);
}

void AccessLog::Close()
{
    // Standard output is only borrowed, so it is forgotten but not closed.
    if (ownsFile && file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
    ownsFile = false;
}
