// Response output with CGI header processing: the script's first output is
// held back until it holds a newline or reaches the send threshold, then the
// response head is built from it and sent in front of it; later output goes
// to the server unchanged.
#include "IsapiConnection.h"

#include "HeaderText.h"

#include <cstdio>
#include <cstring>

namespace {

const char StatusOk[] = " 200 OK\r\n";
const char StatusMoved[] = " 302 Moved Temporarily\r\n";
const char ServerPrefix[] = "Server: ";
// Used when the server cannot name its protocol, so the head stays a head.
const char DefaultProtocol[] = "HTTP/1.0";

// Room after a server value for the fixed text that ends its line.
const size_t LineTailRoom = 64;

} // namespace

void IsapiConnection::WriteToClient(const char* bytes, DWORD count)
{
    DWORD size = count;
    requestRecord->WriteClient(requestRecord->ConnID, const_cast<char*>(bytes), &size, 0);
}

DWORD IsapiConnection::AskServer(const char* name, char* buffer, DWORD capacity, const char* fallback)
{
    DWORD size = capacity;
    buffer[0] = '\0';
    if (!requestRecord->GetServerVariable(requestRecord->ConnID, const_cast<LPSTR>(name), buffer, &size)) {
        std::snprintf(buffer, capacity, "%s", fallback);
    }
    buffer[capacity - 1] = '\0';
    return static_cast<DWORD>(std::strlen(buffer));
}

int IsapiConnection::TakeIntoHeaderBuffer(const char* buffer, int count)
{
    int n = count;
    if (headerLength + n + 1 > HeaderBufferSize)
        n = HeaderBufferSize - 1 - headerLength;
    std::memcpy(headerBuffer + headerLength, buffer, n);
    headerLength += n;
    headerBuffer[headerLength] = '\0';
    return n;
}

int IsapiConnection::Write(const char* buffer, int count, DWORD* errorOut)
{
    if (count < 0)
        count = 0;
    int taken = 0;
    if (!headersSent) {
        int n = TakeIntoHeaderBuffer(buffer, count);
        buffer += n;
        count -= n;
        taken = n;
        if (headerLength < SendThreshold && !std::memchr(headerBuffer, '\n', headerLength))
            return taken;
        SendHeaders();
    }
    if (count == 0)
        return taken;

    DWORD size = static_cast<DWORD>(count);
    BOOL sent = requestRecord->WriteClient(requestRecord->ConnID, const_cast<char*>(buffer), &size, 0);
    if (!sent && errorOut)
        *errorOut = GetLastError();
    taken += static_cast<int>(size < static_cast<DWORD>(count) ? size : static_cast<DWORD>(count));
    return taken;
}

void IsapiConnection::SendHeldOutput()
{
    if (!headersSent && headerLength > 0)
        SendHeaders();
}

// The script's headers name both a redirect location and the status 302: a
// redirect status line, then the script's text with its own status line.
void IsapiConnection::SendRedirectHead()
{
    requestRecord->dwHttpStatusCode = 302;
    char line[HeaderBufferSize + LineTailRoom];
    DWORD length = AskServer("SERVER_PROTOCOL", line, HeaderBufferSize, DefaultProtocol);
    std::snprintf(line + length, sizeof line - length, "%s", StatusMoved);
    WriteToClient(line, static_cast<DWORD>(std::strlen(line)));
    WriteToClient(headerBuffer, static_cast<DWORD>(headerLength));
}

// The script begins with its own status line ("Status: 404 Not Found" or
// "HTTP/1.0 200 OK"): its first word and the spaces after it are replaced by
// the server's protocol name and one space. False when no space follows the
// word within the buffered text.
bool IsapiConnection::SendScriptStatusHead()
{
    int position = 6;
    while (position < headerLength && headerBuffer[position] != ' ')
        ++position;
    if (position >= headerLength)
        return false;
    while (position < headerLength && headerBuffer[position] == ' ')
        ++position;
    int start = position;

    DWORD status = 0;
    bool haveDigits = false;
    for (; position < headerLength && headerBuffer[position] >= '0' && headerBuffer[position] <= '9'; ++position) {
        haveDigits = true;
        if (status < 100000000)
            status = status * 10 + static_cast<DWORD>(headerBuffer[position] - '0');
    }
    if (haveDigits && status >= 200)
        requestRecord->dwHttpStatusCode = status;

    char line[HeaderBufferSize + LineTailRoom];
    DWORD length = AskServer("SERVER_PROTOCOL", line, HeaderBufferSize, DefaultProtocol);
    line[length] = ' ';
    WriteToClient(line, length + 1);
    WriteToClient(headerBuffer + start, static_cast<DWORD>(headerLength - start));
    return true;
}

// An ordinary header block: status line, Date and Server lines, then the
// script's text. A block starting with a Location header redirects.
void IsapiConnection::SendOrdinaryHead()
{
    const char* statusText = StatusOk;
    if (HeaderText::StartsWithLocation(headerBuffer)) {
        statusText = StatusMoved;
        requestRecord->dwHttpStatusCode = 302;
    }

    char line[HeaderBufferSize + LineTailRoom];
    DWORD length = AskServer("SERVER_PROTOCOL", line, HeaderBufferSize, DefaultProtocol);
    std::snprintf(line + length, sizeof line - length, "%s", statusText);
    WriteToClient(line, static_cast<DWORD>(std::strlen(line)));

    length = static_cast<DWORD>(HeaderText::FormatDateLine(line, sizeof line));
    WriteToClient(line, length);

    const size_t prefixLength = sizeof ServerPrefix - 1;
    std::memcpy(line, ServerPrefix, prefixLength);
    length = AskServer("SERVER_SOFTWARE", line + prefixLength, HeaderBufferSize - prefixLength, "");
    std::snprintf(line + prefixLength + length, sizeof line - prefixLength - length, "\r\n");
    WriteToClient(line, static_cast<DWORD>(std::strlen(line)));

    WriteToClient(headerBuffer, static_cast<DWORD>(headerLength));
}

void IsapiConnection::SendHeaders()
{
    if (headersSent)
        return;
    headersSent = 1;

    // The header block ends at the first empty line, when there is one.
    char block[HeaderBufferSize];
    const char* headerBlock = headerBuffer;
    if (const char* blankLine = std::strstr(headerBuffer, "\n\n")) {
        size_t blockLength = static_cast<size_t>(blankLine - headerBuffer);
        std::memcpy(block, headerBuffer, blockLength);
        block[blockLength] = '\0';
        headerBlock = block;
    }

    if (HeaderText::HasLocationAndStatus302(headerBlock)) {
        SendRedirectHead();
        return;
    }
    if (headerLength > 9 && HeaderText::StartsWithStatusLine(headerBuffer) && SendScriptStatusHead())
        return;
    SendOrdinaryHead();
}
