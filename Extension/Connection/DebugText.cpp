// Error text shown in the browser when debug output is on: HTML lines, each
// newline followed by "<br>", with the characters that HTML gives a meaning
// written as entities, since the text may hold request data.
#include "IsapiConnection.h"

#include "../ExtensionSettings.h"

#include <cstring>

namespace {

const char DebugStatusTail[] = " 200 OK\r\nContent-Type: text/html\r\n\r\n";
// The text as a page of its own, for a script that failed before its head
// (a syntax error, a die) or wrote nothing: it failed the request.
const char DebugPageHead[] = "Status: 500 Internal Server Error\r\nContent-Type: text/html\r\n\r\n";
const DWORD ProtocolRoom = 250;

const char* EntityFor(char c)
{
    switch (c) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    default:
        return nullptr;
    }
}

} // namespace

// Writes `length` bytes of `text`, plain runs as they are and the special
// characters as entities; returns the result of the last Write.
int IsapiConnection::WriteEscaped(const char* text, size_t length)
{
    DWORD ignored = 0;
    int result = 0;
    size_t runStart = 0;
    bool wrote = false;
    for (size_t i = 0; i < length; ++i) {
        const char* entity = EntityFor(text[i]);
        if (!entity)
            continue;
        if (i > runStart)
            result = Write(text + runStart, static_cast<int>(i - runStart), &ignored);
        result = Write(entity, static_cast<int>(std::strlen(entity)), &ignored);
        runStart = i + 1;
        wrote = true;
    }
    if (length > runStart || !wrote)
        result = Write(text + runStart, static_cast<int>(length - runStart), &ignored);
    return result;
}

int IsapiConnection::WriteDebugText(const char* text)
{
    if (!ExtensionSettings.EnableDebugOutput)
        return 0;

    DWORD ignored = 0;
    int result = 0;
    if (ExtensionSettings.EnableCGIHeader) {
        // The script's own head, when it wrote one, goes first; without one
        // the text comes as an HTML page of its own.
        SendHeldOutput();
        if (!headersSent)
            result = Write(DebugPageHead, static_cast<int>(sizeof DebugPageHead - 1), &ignored);
    } else {
        char line[ProtocolRoom + sizeof DebugStatusTail];
        DWORD size = ProtocolRoom;
        if (!GetServerVariable("SERVER_PROTOCOL", line, &size))
            std::strcpy(line, "HTTP/1.0");
        line[ProtocolRoom - 1] = '\0';
        size_t length = std::strlen(line);
        std::memcpy(line + length, DebugStatusTail, sizeof DebugStatusTail);
        result = Write(line, static_cast<int>(length + sizeof DebugStatusTail - 1), &ignored);
    }
    if (!text)
        return result;

    for (const char* rest = text;;) {
        const char* newline = std::strchr(rest, '\n');
        if (!newline)
            return WriteEscaped(rest, std::strlen(rest));
        WriteEscaped(rest, static_cast<size_t>(newline - rest) + 1);
        result = Write("<br>", 4, &ignored);
        rest = newline + 1;
    }
}
