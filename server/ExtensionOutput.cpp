// Holding, framing and sending an extension's response.
#include "ExtensionOutput.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {

const size_t maxHeldHead = 64 * 1024;
const uint64_t queueAfterBytes = 64 * 1024;
const char statusPrefix[] = "HTTP/";
// How soon the helper tries again an output whose client has not taken the
// last send yet, or whose writer is sending to it itself.
const ULONGLONG retryMs = 10;
const char lastChunk[] = "0\r\n\r\n";

// The length of the head in `text` (up to and with its empty line: CR LF
// CR LF, or a bare LF ending either line), or 0 while it has not ended.
// `from` is where the search may start.
size_t HeadLength(const std::string& text, size_t from)
{
    for (size_t i = std::max<size_t>(from, 1); i < text.size(); ++i) {
        if (text[i] != '\n')
            continue;
        if (text[i - 1] == '\n' || (i >= 2 && text[i - 1] == '\r' && text[i - 2] == '\n'))
            return i + 1;
    }
    return 0;
}

bool MayBeStatusLine(const std::string& text)
{
    size_t n = std::min(text.size(), sizeof statusPrefix - 1);
    return text.compare(0, n, statusPrefix, n) == 0;
}

// The status of a status line "HTTP/x.y NNN ...", or 0.
int StatusOf(const std::string& line)
{
    if (line.compare(0, 5, statusPrefix) != 0)
        return 0;
    size_t space = line.find(' ');
    if (space == std::string::npos || space + 4 > line.size())
        return 0;
    int status = atoi(line.c_str() + space + 1);
    return status >= 100 && status <= 999 ? status : 0;
}

// The value of a header line "Name: value" if its name is `name` (any case).
bool HeaderValue(const std::string& line, const char* name, std::string& value)
{
    size_t n = strlen(name);
    if (line.size() <= n || line[n] != ':' || strncasecmp(line.c_str(), name, n) != 0)
        return false;
    size_t begin = line.find_first_not_of(" \t", n + 1);
    size_t end = line.find_last_not_of(" \t\r\n");
    value = begin == std::string::npos || end < begin ? std::string() : line.substr(begin, end - begin + 1);
    return true;
}

// True when the comma-separated list `value` holds the token `token` (any case).
bool HasToken(const std::string& value, const char* token)
{
    size_t start = 0;
    for (;;) {
        size_t end = std::min(value.find(',', start), value.size());
        size_t b = value.find_first_not_of(" \t", start);
        if (b < end) {
            size_t e = value.find_last_not_of(" \t", end - 1) + 1;
            if (e - b == strlen(token) && strncasecmp(value.c_str() + b, token, e - b) == 0)
                return true;
        }
        if (end == value.size())
            return false;
        start = end + 1;
    }
}

// A Content-Length value: digits only, no larger than 2^63.
bool ParseLength(const std::string& value, uint64_t& length)
{
    if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
        return false;
    length = strtoull(value.c_str(), nullptr, 10);
    return true;
}

} // namespace

std::string FramedHead(const std::string& head, int status, bool mayKeepAlive, BodyFraming& framing,
                       uint64_t& declaredLength)
{
    // What the extension's headers say about the framing.
    bool closes = false, ownCoding = false, badLength = false, hasLength = false;
    uint64_t length = 0;
    std::string kept, ending = "\r\n";
    size_t start = 0;
    bool statusLine = true;
    while (start < head.size()) {
        size_t end = head.find('\n', start);
        end = end == std::string::npos ? head.size() : end + 1;
        std::string line = head.substr(start, end - start);
        start = end;
        if (line == "\n" || line == "\r\n") {
            ending = line;
            break;
        }
        std::string value;
        if (!statusLine && HeaderValue(line, "Connection", value)) {
            closes = closes || HasToken(value, "close");
            continue;
        }
        if (!statusLine && HeaderValue(line, "Transfer-Encoding", value))
            ownCoding = true;
        if (!statusLine && HeaderValue(line, "Content-Length", value)) {
            uint64_t n = 0;
            if (!ParseLength(value, n) || (hasLength && n != length))
                badLength = true;
            hasLength = true;
            length = n;
        }
        if (statusLine && line.compare(0, 9, "HTTP/1.1 ") != 0 && line.compare(0, 9, "HTTP/1.0 ") != 0) {
            // Another version than the two this server speaks: HTTP/1.1.
            size_t space = line.find(' ');
            line = "HTTP/1.1" + (space == std::string::npos ? std::string(" ") : line.substr(space));
        }
        statusLine = false;
        kept += line;
    }
    // 1xx, 204 and 304 responses have no body, and an HTTP/1.0 status line
    // tells the client nothing of chunks: these are closed after them.
    bool bodyless = status < 200 || status == 204 || status == 304;
    bool http11 = kept.compare(0, 9, "HTTP/1.1 ") == 0;
    if (!mayKeepAlive || !http11 || closes || ownCoding || badLength || bodyless) {
        framing = BodyFraming::Close;
        kept += "Connection: close" + ending;
    } else if (hasLength) {
        framing = BodyFraming::Length;
        declaredLength = length;
        kept += "Connection: keep-alive" + ending;
    } else {
        framing = BodyFraming::Chunked;
        kept += "Transfer-Encoding: chunked" + ending + "Connection: keep-alive" + ending;
    }
    kept += ending;
    return kept;
}

namespace {

// The helper thread that sends output held past its time. An output is
// listed while it holds bytes that are due; the thread sleeps until the
// earliest is due (or until one is listed while the list is empty). Its
// sends never wait on a client: one that does not read keeps its output
// here, tried again every retryMs, while every other output goes out when
// due.
class HeldOutputSender {
public:
    static HeldOutputSender& Instance()
    {
        static HeldOutputSender* sender = new HeldOutputSender; // lives as long as the process
        return *sender;
    }

    void List(ExtensionOutput* output)
    {
        ULONGLONG at = GetTickCount64() + outputHoldMs;
        AcquireSRWLockExclusive(&lock);
        if (!started) {
            started = true;
            HANDLE thread = CreateThread(nullptr, 64 * 1024, Run, this, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
            if (thread)
                CloseHandle(thread);
            else
                started = false;
        }
        bool wake = listed.empty();
        try {
            listed.push_back({output, at});
        } catch (...) {
            ReleaseSRWLockExclusive(&lock); // out of memory: the caller gives up its response
            throw;
        }
        ReleaseSRWLockExclusive(&lock);
        if (wake)
            WakeConditionVariable(&changed);
    }

    // Takes the output off the list, after waiting for a send of it that
    // is under way.
    void Unlist(ExtensionOutput* output)
    {
        AcquireSRWLockExclusive(&lock);
        while (sending == output)
            SleepConditionVariableSRW(&changed, &lock, INFINITE, 0);
        for (size_t i = 0; i < listed.size(); ++i)
            if (listed[i].output == output) {
                listed.erase(listed.begin() + i);
                break; // listed once at most: see ExtensionOutput::due
            }
        ReleaseSRWLockExclusive(&lock);
    }

private:
    struct Entry {
        ExtensionOutput* output;
        ULONGLONG at;
    };

    static DWORD WINAPI Run(void* self)
    {
        static_cast<HeldOutputSender*>(self)->Loop();
        return 0;
    }

    void Loop()
    {
        AcquireSRWLockExclusive(&lock);
        for (;;) {
            if (listed.empty()) {
                SleepConditionVariableSRW(&changed, &lock, INFINITE, 0);
                continue;
            }
            size_t first = 0;
            for (size_t i = 1; i < listed.size(); ++i)
                if (listed[i].at < listed[first].at)
                    first = i;
            ULONGLONG now = GetTickCount64();
            if (listed[first].at > now) {
                SleepConditionVariableSRW(&changed, &lock, static_cast<DWORD>(listed[first].at - now), 0);
                continue;
            }
            sending = listed[first].output;
            listed.erase(listed.begin() + first);
            ReleaseSRWLockExclusive(&lock);
            bool sent = sending->SendDue();
            AcquireSRWLockExclusive(&lock);
            if (!sent)
                listed.push_back({sending, GetTickCount64() + retryMs});
            sending = nullptr;
            WakeAllConditionVariable(&changed);
        }
    }

    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
    std::vector<Entry> listed;
    ExtensionOutput* sending = nullptr;
    bool started = false;
};

// Holds `lock` for a scope.
class Exclusive {
public:
    explicit Exclusive(SRWLOCK& l)
        : lock(l)
    {
        AcquireSRWLockExclusive(&lock);
    }
    ~Exclusive() { ReleaseSRWLockExclusive(&lock); }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

private:
    SRWLOCK& lock;
};

} // namespace

ExtensionOutput::ExtensionOutput(Connection& c, bool head, bool keepAlive)
    : connection(c),
      headOnly(head),
      mayKeepAlive(keepAlive)
{
}

ExtensionOutput::~ExtensionOutput()
{
    HeldOutputSender::Instance().Unlist(this);
}

int ExtensionOutput::Status() const
{
    return StatusOf(firstBytes);
}

bool ExtensionOutput::KeepsConnection() const
{
    if (!headFound || failed || framing == BodyFraming::Close)
        return false;
    return framing != BodyFraming::Length || headOnly || bodySent == declaredLength;
}

bool ExtensionOutput::SendHeld()
{
    if (unsent.empty())
        return !failed;
    // A long response is queued for the connection's own sender: a slow
    // reader then holds neither the extension nor, once it has returned,
    // the worker (up to maxQueuedOutput bytes).
    if (bodySent > queueAfterBytes)
        connection.QueueSends();
    bool sent = connection.SendAll(unsent.data(), unsent.size());
    unsent.clear();
    if (!sent)
        failed = true;
    sentAny = true;
    return sent;
}

void ExtensionOutput::Abandon()
{
    Exclusive hold(lock);
    abandoned = failed = true;
    unsent.clear();
}

bool ExtensionOutput::Hold(const char* data, size_t size)
{
    if (connection.Broken() || abandoned) {
        failed = true;
        return false;
    }
    unsent.append(data, size);
    if (unsent.size() >= outputHoldBytes)
        return SendHeld();
    if (!due) {
        due = true;
        HeldOutputSender::Instance().List(this);
    }
    return true;
}

bool ExtensionOutput::Flush()
{
    Exclusive hold(lock);
    return SendHeld();
}

bool ExtensionOutput::SendDue()
{
    // The writer holds the lock while it sends to the client itself, which
    // may take until the time-out: then its own send takes what is held.
    if (!TryAcquireSRWLockExclusive(&lock))
        return false;
    bool done = true;
    if (!unsent.empty() && !failed) {
        switch (connection.SendWithoutWaiting(unsent)) {
        case Connection::SendStart::Started:
            sentAny = true;
            break;
        case Connection::SendStart::Busy:
            done = false;
            break;
        case Connection::SendStart::Failed:
            failed = true;
            break;
        }
    }
    if (done)
        due = false;
    ReleaseSRWLockExclusive(&lock);
    return done;
}

bool ExtensionOutput::SendBody(const char* data, size_t size)
{
    if (headOnly || size == 0)
        return true;
    if (framing == BodyFraming::Length) {
        // No byte past the declared length: it would be read as the next response.
        uint64_t room = declaredLength - bodySent;
        if (size > room) {
            size = static_cast<size_t>(room);
            failed = true; // the response was not as it said: close after it
            if (size == 0)
                return true;
        }
    }
    bool sent;
    if (framing == BodyFraming::Chunked) {
        char size_line[20];
        int n = snprintf(size_line, sizeof size_line, "%zx\r\n", size);
        sent = Hold(size_line, n) && Hold(data, size) && Hold("\r\n", 2);
    } else {
        sent = Hold(data, size);
    }
    if (!sent) {
        failed = true;
        return false;
    }
    bodySent += size;
    return true;
}

bool ExtensionOutput::SendHead(size_t headLength)
{
    std::string head = FramedHead(held.substr(0, headLength), StatusOf(held), mayKeepAlive, framing, declaredLength);
    std::string rest = held.substr(headLength);
    held.clear();
    headDone = true;
    headFound = true;
    if (!Hold(head.data(), head.size())) {
        failed = true;
        return false;
    }
    return SendBody(rest.data(), rest.size());
}

bool ExtensionOutput::Send(const char* data, size_t size)
{
    Exclusive hold(lock);
    if (connection.Broken())
        return false;
    written += size;
    if (firstBytes.size() < 64)
        firstBytes.append(data, std::min(size, 64 - firstBytes.size()));
    if (headDone)
        return SendBody(data, size);
    size_t searchFrom = held.size() >= 2 ? held.size() - 2 : 0;
    held.append(data, size);
    if (!MayBeStatusLine(held) || held.size() > maxHeldHead)
        return FinishLocked();
    size_t headLength = HeadLength(held, searchFrom);
    return headLength ? SendHead(headLength) : true;
}

bool ExtensionOutput::Finish()
{
    bool sent;
    {
        Exclusive hold(lock);
        // A response that broke its own framing (more than its length) still
        // gets what it may send.
        sent = FinishLocked();
        sent = SendHeld() && sent;
        // Nothing of the response may still be under way once it is done.
        if (!connection.EndSendUnderWay()) {
            failed = true;
            sent = false;
        }
    }
    HeldOutputSender::Instance().Unlist(this);
    return sent;
}

bool ExtensionOutput::FinishLocked()
{
    if (headDone) {
        if (framing != BodyFraming::Chunked || headOnly || failed || ended)
            return !failed;
        ended = true;
        if (Hold(lastChunk, sizeof lastChunk - 1))
            return true;
        failed = true;
        return false;
    }
    if (held.empty())
        return true;
    headDone = true;
    headOnly = false; // no head was found: everything passes as it stands
    std::string whole;
    whole.swap(held);
    return Hold(whole.data(), whole.size());
}
