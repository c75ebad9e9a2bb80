// Response output with CGI header processing: the script's first output is
// held back until it holds the whole header block (up to the empty line),
// then the response head is built from it: a status line with a reason
// phrase, Date and Server lines, the script's fields, all with CR LF line
// ends. A "Status:" field sets the status and is not sent on. Output that
// does not begin with header fields is answered with 500 and logged. Later
// output goes to the server unchanged.
#include "IsapiConnection.h"

#include "HeaderText.h"

#include <cstdio>
#include <cstring>

namespace {

const char ServerPrefix[] = "Server: ";
// Used when the server cannot name its protocol, so the head stays a head.
const char DefaultProtocol[] = "HTTP/1.0";
const DWORD ServerValueRoom = 2048;

const char MalformedPage[] = "<html><head><title>500 Internal Server Error</title></head>\r\n"
                             "<body><h1>Internal Server Error</h1>\r\n"
                             "<p>The script's output did not begin with a valid CGI header.</p></body></html>\r\n";

} // namespace

void IsapiConnection::WriteToClient(const char* bytes, DWORD count)
{
    if (count == 0)
        return;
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

int IsapiConnection::Write(const char* buffer, int count, DWORD* errorOut)
{
    if (count < 0)
        count = 0;
    if (outputDropped)
        return count;
    if (!headersSent) {
        heldOutput.append(buffer, static_cast<size_t>(count));
        SendHeadWhenComplete(false);
        return count;
    }
    if (count == 0)
        return 0;

    DWORD size = static_cast<DWORD>(count);
    BOOL sent = requestRecord->WriteClient(requestRecord->ConnID, const_cast<char*>(buffer), &size, 0);
    if (!sent && errorOut)
        *errorOut = GetLastError();
    return static_cast<int>(size < static_cast<DWORD>(count) ? size : static_cast<DWORD>(count));
}

void IsapiConnection::SendHeldOutput()
{
    if (!headersSent && !heldOutput.empty())
        SendHeadWhenComplete(true);
}

void IsapiConnection::SendHeaders()
{
    SendHeldOutput();
}

void IsapiConnection::SendHeadWhenComplete(bool atEnd)
{
    ResponseHead::Head head = ResponseHead::Read(heldOutput.data(), heldOutput.size(), atEnd);
    if (head.state == ResponseHead::State::Incomplete) {
        if (heldOutput.size() <= HeaderLimit)
            return;
        head.state = ResponseHead::State::Malformed;
        head.problem = "the header block is longer than " + std::to_string(HeaderLimit) + " bytes";
    }
    headersSent = 1;
    if (head.state == ResponseHead::State::Malformed) {
        AnswerMalformedHead(head.problem);
    } else {
        SendHead(head);
        WriteToClient(heldOutput.data() + head.bodyStart, static_cast<DWORD>(heldOutput.size() - head.bodyStart));
    }
    heldOutput.clear();
    heldOutput.shrink_to_fit();
}

std::string IsapiConnection::StatusLine(DWORD status, const char* reason)
{
    char protocol[ServerValueRoom];
    AskServer("SERVER_PROTOCOL", protocol, sizeof protocol, DefaultProtocol);
    if (!protocol[0])
        std::snprintf(protocol, sizeof protocol, "%s", DefaultProtocol);
    return std::string(protocol) + " " + std::to_string(status) + " " + reason + "\r\n";
}

void IsapiConnection::SendHead(const ResponseHead::Head& head)
{
    requestRecord->dwHttpStatusCode = head.status;
    std::string text = StatusLine(head.status, head.reason.c_str());
    char line[ServerValueRoom + sizeof ServerPrefix + 2];
    if (!head.hasDate) {
        text.append(line, HeaderText::FormatDateLine(line, sizeof line));
    }
    if (!head.hasServer) {
        char software[ServerValueRoom];
        AskServer("SERVER_SOFTWARE", software, sizeof software, "");
        text += ServerPrefix;
        text += software;
        text += "\r\n";
    }
    for (const std::string& field : head.fields)
        text += field + "\r\n";
    text += "\r\n";
    WriteToClient(text.data(), static_cast<DWORD>(text.size()));
}

// What a CGI server answers to a script whose output is not a CGI response:
// 500, and the problem kept for the request's error log; the rest of the
// script's output is dropped.
void IsapiConnection::AnswerMalformedHead(const std::string& problem)
{
    outputDropped = true;
    requestRecord->dwHttpStatusCode = 500;
    headProblem = "malformed header from script: " + problem + "\r\n";

    std::string text = StatusLine(500, ResponseHead::ReasonPhrase(500));
    char line[64];
    text.append(line, HeaderText::FormatDateLine(line, sizeof line));
    char software[ServerValueRoom];
    AskServer("SERVER_SOFTWARE", software, sizeof software, "");
    text += std::string(ServerPrefix) + software + "\r\n";
    text += "Content-Type: text/html\r\n";
    text += "Content-Length: " + std::to_string(sizeof MalformedPage - 1) + "\r\n\r\n";
    text += MalformedPage;
    WriteToClient(text.data(), static_cast<DWORD>(text.size()));
}
