// Blocking socket I/O with the server's time-out (SO_RCVTIMEO/SO_SNDTIMEO).
#include "Connection.h"

#include <cstring>

namespace {
const size_t readChunk = 16 * 1024;
}

void DescribeAddress(const sockaddr* address, int length, std::string& host, int& port)
{
    char hostText[NI_MAXHOST] = "", portText[NI_MAXSERV] = "";
    if (getnameinfo(address, length, hostText, sizeof hostText, portText, sizeof portText,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        host = hostText;
        port = atoi(portText);
    } else {
        host = "-";
        port = 0;
    }
}

void KeepFromChildren(SOCKET s)
{
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
}

SOCKET UninheritableSocket(int family, int type, int protocol)
{
    SOCKET s = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    // Systems that do not know the flag refuse it: then the flag is cleared.
    if (s == INVALID_SOCKET && WSAGetLastError() == WSAEINVAL)
        s = WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s != INVALID_SOCKET)
        KeepFromChildren(s);
    return s;
}

Connection::Connection(SOCKET s, const sockaddr_storage& peer, int timeout)
    : socket(s),
      timeoutSeconds(timeout)
{
    DWORD timeoutMs = static_cast<DWORD>(timeoutSeconds) * 1000;
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof timeoutMs);
    setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeoutMs), sizeof timeoutMs);
    BOOL noDelay = TRUE;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    DescribeAddress(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, peerAddress, peerPort);
    sockaddr_storage local{};
    int localLength = sizeof local;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localLength) == 0)
        DescribeAddress(reinterpret_cast<const sockaddr*>(&local), localLength, localAddress, localPort);
}

Connection::~Connection()
{
    queue.reset(); // its thread sends what it holds first
    if (sending) {
        // The bytes of a send under way must outlive it.
        CancelIoEx(reinterpret_cast<HANDLE>(socket), &overlapped);
        DWORD n = 0, flags = 0;
        WSAGetOverlappedResult(socket, &overlapped, &n, TRUE, &flags);
    }
    if (sendEnded)
        CloseHandle(sendEnded);
    if (socket != INVALID_SOCKET)
        closesocket(socket);
}

void Connection::QueueSends()
{
    if (!queue)
        queue = std::make_unique<OutputQueue>(*this);
}

bool Connection::SendAll(const char* data, size_t size)
{
    if (queue && queue->Started()) {
        if (queue->Push(data, size))
            return true;
        broken = true;
        return false;
    }
    return SendNow(data, size);
}

void Connection::Consume(size_t n)
{
    begin += n < Size() ? n : Size();
    if (begin == end)
        begin = end = 0;
}

void Connection::MakeRoom()
{
    if (begin > 0 && end == buffer.size()) {
        memmove(buffer.data(), buffer.data() + begin, end - begin);
        end -= begin;
        begin = 0;
    }
    if (buffer.size() - end < readChunk)
        buffer.resize(end + readChunk);
}

int Connection::TookInput(int n, int error)
{
    if (n > 0) {
        end += n;
        waitingForMore = false;
        return n;
    }
    if (n == 0)
        return 0;
    lastError = error;
    inputClosed = true;
    // After a time-out the client may still read an answer (408).
    if (lastError != WSAETIMEDOUT)
        broken = true;
    return -1;
}

int Connection::Fill()
{
    if (inputClosed)
        return -1;
    MakeRoom();
    int n = recv(socket, buffer.data() + end, static_cast<int>(buffer.size() - end), 0);
    return TookInput(n, n < 0 ? WSAGetLastError() : 0);
}

int Connection::FillBy(uint64_t deadline)
{
    if (deadline != 0 && !inputClosed) {
        uint64_t now = GetTickCount64();
        uint64_t left = deadline > now ? deadline - now : 0;
        // A read waits at most the time-out by itself; only a nearer
        // deadline needs a wait of its own.
        bool nearer = left < static_cast<uint64_t>(timeoutSeconds) * 1000;
        // Input already waiting is taken even past the deadline: it came
        // in time, while the reader was busy.
        if (nearer && !WaitForInput(static_cast<int>(left))) {
            lastError = WSAETIMEDOUT;
            inputClosed = true;
            return -1;
        }
    }
    return Fill();
}

bool Connection::InputPending()
{
    if (Size() > 0 && !waitingForMore)
        return true;
    u_long available = 0;
    return ioctlsocket(socket, FIONREAD, &available) == 0 && available > 0;
}

bool Connection::WaitForInput(int milliseconds)
{
    // Also with no time to wait: the end of the input counts as input, and a
    // closed connection must be seen so.
    if (milliseconds < 0)
        milliseconds = 0;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return select(0, &readable, nullptr, nullptr, &tv) > 0;
}

// Under Wine every call on an accepted socket first fetches its descriptor
// from the wineserver, under a lock the whole process shares (such sockets
// are never cached), so between requests a look (FIONREAD), a wait (select)
// and then the read cost three of those and most of the server's round
// trips; one read that waits costs one, or two when it has to wait. Its
// event is the worker's own: the read always ends before this returns.
bool Connection::ReceiveWithin(int milliseconds)
{
    if (milliseconds <= 0 || inputClosed)
        return InputPending() || WaitForInput(0);
    if (Size() > 0 && !waitingForMore)
        return true;
    static thread_local HANDLE received = nullptr;
    if (!received)
        received = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!received)
        return InputPending() || WaitForInput(milliseconds);
    MakeRoom();
    WSAOVERLAPPED reading{};
    reading.hEvent = received;
    WSABUF into{static_cast<ULONG>(buffer.size() - end), buffer.data() + end};
    DWORD n = 0, flags = 0;
    if (WSARecv(socket, &into, 1, &n, &flags, &reading, nullptr) != 0) {
        int error = WSAGetLastError();
        if (error != WSA_IO_PENDING) {
            TookInput(-1, error);
            return true;
        }
        if (WaitForSingleObject(received, static_cast<DWORD>(milliseconds)) != WAIT_OBJECT_0)
            CancelIoEx(reinterpret_cast<HANDLE>(socket), &reading);
        if (!WSAGetOverlappedResult(socket, &reading, &n, TRUE, &flags)) {
            error = WSAGetLastError();
            if (error == WSA_OPERATION_ABORTED)
                return false; // nothing came in time
            TookInput(-1, error);
            return true;
        }
    }
    // Bytes, or the end of the input: a read after the end finds it again.
    TookInput(static_cast<int>(n), 0);
    return true;
}

bool Connection::SendNow(const char* data, size_t size)
{
    if (sending && !EndSendUnderWay())
        return false;
    while (size > 0) {
        if (broken)
            return false;
        int chunk = size > 0x40000000 ? 0x40000000 : static_cast<int>(size);
        int n = send(socket, data, chunk, 0);
        if (n <= 0) {
            lastError = n == 0 ? WSAECONNRESET : WSAGetLastError();
            broken = true;
            return false;
        }
        data += n;
        size -= n;
        sent += n;
    }
    return true;
}

Connection::SendStart Connection::SendWithoutWaiting(std::string& data)
{
    if (broken)
        return SendStart::Failed;
    if (queue && queue->Started()) {
        // Behind what is queued, and never waiting for room in the queue.
        switch (queue->TryPush(data)) {
        case OutputQueue::PushResult::Queued:
            return SendStart::Started;
        case OutputQueue::PushResult::Full:
            return SendStart::Busy;
        case OutputQueue::PushResult::Failed:
            broken = true;
            return SendStart::Failed;
        }
    }
    if (sending && !SendUnderWayEnded())
        return SendStart::Busy;
    if (broken)
        return SendStart::Failed;
    if (data.empty())
        return SendStart::Started;
    if (!sendEnded)
        sendEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!sendEnded) {
        lastError = static_cast<int>(GetLastError());
        broken = true;
        return SendStart::Failed;
    }
    sendBytes.swap(data);
    data.clear();
    overlapped = WSAOVERLAPPED{};
    overlapped.hEvent = sendEnded;
    WSABUF buffer{static_cast<ULONG>(sendBytes.size()), &sendBytes[0]};
    DWORD sent = 0;
    if (WSASend(socket, &buffer, 1, &sent, 0, &overlapped, nullptr) == 0) {
        // Taken at once, the usual case: nothing is left under way.
        if (sent == sendBytes.size())
            return SendStart::Started;
        lastError = WSAECONNRESET;
        broken = true;
        return SendStart::Failed;
    }
    if (WSAGetLastError() == WSA_IO_PENDING) {
        sending = true;
        return SendStart::Started;
    }
    lastError = WSAGetLastError();
    broken = true;
    return SendStart::Failed;
}

bool Connection::SendUnderWayEnded()
{
    DWORD sent = 0, flags = 0;
    if (WSAGetOverlappedResult(socket, &overlapped, &sent, FALSE, &flags)) {
        sending = false;
        if (sent != sendBytes.size()) {
            lastError = WSAECONNRESET;
            broken = true;
        }
        return true;
    }
    int error = WSAGetLastError();
    if (error == WSA_IO_INCOMPLETE)
        return false;
    sending = false;
    lastError = error;
    broken = true;
    return true;
}

bool Connection::EndSendUnderWay()
{
    if (!sending || SendUnderWayEnded())
        return !broken;
    // The event may still tell of an earlier send that was taken at once;
    // reset, it tells of this one (which the loop checks again first).
    ResetEvent(sendEnded);
    ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutSeconds) * 1000;
    while (!SendUnderWayEnded()) {
        ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            // The client took nothing for the time-out, as a blocking
            // send's SO_SNDTIMEO would have it.
            CancelIoEx(reinterpret_cast<HANDLE>(socket), &overlapped);
            DWORD n = 0, flags = 0;
            WSAGetOverlappedResult(socket, &overlapped, &n, TRUE, &flags);
            sending = false;
            lastError = WSAETIMEDOUT;
            broken = true;
            return false;
        }
        WaitForSingleObject(sendEnded, static_cast<DWORD>(deadline - now));
    }
    return !broken;
}

void Connection::ShutdownSend()
{
    if (!broken)
        shutdown(socket, SD_SEND);
}

void Connection::Abort()
{
    lastError = WSAECONNABORTED;
    broken = true;
    shutdown(socket, SD_BOTH);
}
