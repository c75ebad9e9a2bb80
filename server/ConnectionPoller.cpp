// The listener, a wake-up socket and the watched connections, in groups.
// select's sets hold a fixed number, and once they were full the listener
// was no longer watched, so a flood of idle connections stalled every new
// client until their time-out; and every turn of a poll hands the whole
// array to the system again (under Wine, to the wineserver), so one array of
// 8,000 made each new connection wait a tenth of a second. The listener has
// a group of its own, and the watched connections are shared among the
// others.
//
// A watching group does not wait in a poll of its connections: the
// wineserver keeps every waiting poll on one list for the whole prefix and
// walks all of it at each event of any socket, so thousands of idle
// connections held in waiting polls made every socket call of every
// process in the prefix cost in proportion to them (a flood of 19,500 kept
// the wineserver busy and new clients waited seconds). Instead each watched
// socket signals the group's event (WSAEventSelect, kept by its socket),
// the group waits on that event alone and then looks at its share with a
// poll that does not wait.
#include "ConnectionPoller.h"

#include "HttpResponse.h"
#include "Log.h"
#include "Shutdown.h"

#include <algorithm>
#include <new>

namespace {

const uint64_t closingGraceMs = 2000; // how long a closing connection is drained
// Connections watched at most; past it the listener waits (the system's
// own limit on sockets comes first on most machines).
const size_t watchLimit = 60000;
// Groups that share the watched connections (besides the listener's).
const size_t watchGroups = 16;
const uint64_t watchTurnMs = 50;
// Connections accepted in one turn of the loop: while clients connect
// faster than they are accepted, the watched ones are still served and
// timed out between the turns.
const int acceptBatch = 512;

uint64_t Now()
{
    return GetTickCount64();
}

void SetBlocking(SOCKET s, bool blocking)
{
    u_long nonBlocking = blocking ? 0 : 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
}

// Reads and drops what the client has sent; false when it closed or failed.
bool DrainInput(Connection& c)
{
    char scratch[4096];
    u_long available = 0;
    while (ioctlsocket(c.Socket(), FIONREAD, &available) == 0 && available > 0) {
        int n = recv(c.Socket(), scratch, sizeof scratch, 0);
        if (n <= 0)
            return false;
    }
    return true;
}

// The access log's line for a connection answered before its request was
// read (408, 503).
void LogUnread(ServerContext& server, const Connection& c, int status)
{
    AccessLogEntry entry;
    entry.remoteHost = c.PeerAddress();
    GetSystemTime(&entry.received);
    entry.status = status;
    server.accessLog.Write(entry);
    CountAnsweredRequest(server.options.maxRequests);
}

// Input, the end of it, or a failure: the owner's next read tells which.
bool Ready(const WSAPOLLFD& polled)
{
    return (polled.revents & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

} // namespace

WatchGroup::WatchGroup(ServerContext& s, SOCKET l, WorkerPool& p)
    : server(s),
      listener(l),
      pool(p)
{
}

WatchGroup::~WatchGroup()
{
    if (signalled)
        CloseHandle(signalled);
    if (woken)
        CloseHandle(woken);
    if (wakeReceiver != INVALID_SOCKET)
        closesocket(wakeReceiver);
    if (wakeSender != INVALID_SOCKET)
        closesocket(wakeSender);
}

bool WatchGroup::Open(std::string& error)
{
    if (listener == INVALID_SOCKET) {
        signalled = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        woken = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!signalled || !woken) {
            error = "cannot make the poller's event: error " + std::to_string(GetLastError());
            return false;
        }
    }
    // A datagram to a loopback socket of our own wakes the listener's
    // group from its select.
    wakeReceiver = UninheritableSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    wakeSender = UninheritableSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (wakeReceiver == INVALID_SOCKET || wakeSender == INVALID_SOCKET ||
        bind(wakeReceiver, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(wakeReceiver, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        connect(wakeSender, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        char text[256];
        error =
            std::string("cannot make the poller's wake-up socket: ") + ErrorText(WSAGetLastError(), text, sizeof text);
        return false;
    }
    SetBlocking(wakeReceiver, false);
    SetBlocking(wakeSender, false);
    if (listener != INVALID_SOCKET)
        SetBlocking(listener, false);
    return true;
}

// A watched socket signals the group's event when input or its end comes
// (which also makes it non-blocking); one handed to a worker is blocking
// again and signals nothing.
void WatchGroup::Signalling(Connection& c)
{
    if (signalled && WSAEventSelect(c.Socket(), signalled, FD_READ | FD_CLOSE) != 0) {
        char text[256];
        LogError("poller: cannot watch a connection: %s", ErrorText(WSAGetLastError(), text, sizeof text));
    }
}

void WatchGroup::Quiet(Connection& c)
{
    if (signalled)
        WSAEventSelect(c.Socket(), nullptr, 0);
    SetBlocking(c.Socket(), true);
}

// To a worker; when the queue is full, answered 503 here.
void WatchGroup::HandOver(std::unique_ptr<Connection> c, uint64_t now)
{
    Quiet(*c);
    if (pool.Offer(c))
        return;
    Signalling(*c);
    Refuse(std::move(c), now);
}

void WatchGroup::Wake()
{
    if (woken)
        SetEvent(woken);
    else
        send(wakeSender, "w", 1, 0);
}

void WatchGroup::Stop()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        stopping = true;
    }
    Wake();
}

void WatchGroup::Watch(std::unique_ptr<Connection> c)
{
    ++watching;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (stopping)
            return; // closed by its destructor
        arrivingIdle.push_back(std::move(c));
    }
    Wake();
}

void WatchGroup::Close(std::unique_ptr<Connection> c)
{
    c->ShutdownSend();
    // With nothing unread, closing now cannot reset the connection before
    // the client has read the response; otherwise drain it first.
    if (c->Broken() || !c->InputPending())
        return;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (!stopping) {
            arrivingClosing.push_back(std::move(c));
        }
    }
    if (c) {
        DrainInput(*c); // shutting down: drop what is waiting, then close
        return;
    }
    Wake();
}

void WatchGroup::TakeArrivals()
{
    std::vector<std::unique_ptr<Connection>> newIdle, newClosing;
    {
        std::lock_guard<std::mutex> hold(lock);
        newIdle.swap(arrivingIdle);
        newClosing.swap(arrivingClosing);
    }
    // Made to signal outside the lock: each is a call to the system, and
    // the workers handing connections over wait for the lock.
    uint64_t now = Now();
    for (auto& c : newIdle) {
        uint64_t since = c->headStarted ? c->headStarted : now;
        c->deadline = since + static_cast<uint64_t>(server.options.timeoutSeconds) * 1000;
        Signalling(*c);
        idle.push_back(std::move(c));
    }
    for (auto& c : newClosing) {
        c->deadline = now + closingGraceMs;
        Signalling(*c);
        closing.push_back(std::move(c));
    }
    freshIdle = newIdle.size();
    freshClosing = newClosing.size();
}

void WatchGroup::Accept()
{
    for (int n = 0; n < acceptBatch && idle.size() + closing.size() < watchLimit; ++n) {
        sockaddr_storage peer{};
        int length = sizeof peer;
        SOCKET s = accept(listener, reinterpret_cast<sockaddr*>(&peer), &length);
        if (s == INVALID_SOCKET) {
            int error = WSAGetLastError();
            if (error != WSAEWOULDBLOCK && error != WSAECONNRESET) {
                char text[256];
                LogError("accept failed: %s", ErrorText(error, text, sizeof text));
                Sleep(50); // out of sockets or memory: do not spin on the listener
            }
            return;
        }
        // An accepted socket is inheritable whatever the listener was made:
        // cleared at once (a child started in this instant by another
        // request's script could still get a copy).
        KeepFromChildren(s);
        SetBlocking(s, true);
        std::unique_ptr<Connection> connection;
        try {
            connection = std::make_unique<Connection>(s, peer, server.options.timeoutSeconds);
        } catch (const std::bad_alloc&) {
            closesocket(s);
            throw;
        }
        // A worker waits briefly for the first request, then hands the
        // connection back to be watched.
        if (!pool.Offer(connection))
            Refuse(std::move(connection), Now());
    }
}

void WatchGroup::Refuse(std::unique_ptr<Connection> c, uint64_t now)
{
    // Sent without waiting, as a 408 is: the poller serves everyone else.
    SetBlocking(c->Socket(), false);
    SendErrorPage(*c, 503, false, false);
    LogForRequest(LogLevel::Warn, *c, nullptr,
                  "503: all %d workers busy, %zu connections already waiting (--max-queue)", server.options.threads,
                  pool.Backlog());
    LogUnread(server, *c, 503);
    StartClosing(std::move(c), now);
}

void WatchGroup::StartClosing(std::unique_ptr<Connection> c, uint64_t now)
{
    c->ShutdownSend();
    if (c->Broken())
        return;
    c->deadline = now + closingGraceMs;
    closing.push_back(std::move(c));
}

void WatchGroup::ServeIdle(const WSAPOLLFD* polled, uint64_t now)
{
    std::vector<std::unique_ptr<Connection>> still;
    for (size_t i = 0; i < idle.size(); ++i) {
        auto& c = idle[i];
        // A head that is not whole by its deadline gets 408 even while its
        // client keeps trickling bytes; an idle connection whose next request
        // arrives at its deadline is still served.
        bool late = now >= c->deadline;
        if (Ready(polled[i]) && !(late && c->headStarted)) {
            HandOver(std::move(c), now);
        } else if (late) {
            // A client that reads nothing must not stall the poller: the
            // answer is sent without waiting, or not at all.
            SetBlocking(c->Socket(), false);
            if (!c->answered || c->Size() > 0) {
                SendErrorPage(*c, 408, false, false);
                LogUnread(server, *c, 408);
            }
            StartClosing(std::move(c), now);
        } else {
            still.push_back(std::move(c));
        }
    }
    idle.swap(still);
}

void WatchGroup::ServeClosing(const WSAPOLLFD* polled, size_t count, uint64_t now)
{
    std::vector<std::unique_ptr<Connection>> still;
    for (size_t i = 0; i < closing.size(); ++i) {
        auto& c = closing[i];
        bool open = true;
        if (i < count && Ready(polled[i])) {
            char scratch[4096];
            open = recv(c->Socket(), scratch, sizeof scratch, 0) > 0;
        }
        if (open && now < c->deadline)
            still.push_back(std::move(c));
    }
    closing.swap(still);
}

// Polls, without waiting, only the connections the last TakeArrivals added
// (at the ends of `idle` and `closing`): the others have not signalled.
int WatchGroup::LookAtArrivals(size_t closingAt)
{
    fresh.clear();
    size_t firstIdle = closingAt - freshIdle, firstClosing = polled.size() - freshClosing;
    for (size_t i = firstIdle; i < closingAt; ++i)
        fresh.push_back(polled[i]);
    for (size_t i = firstClosing; i < polled.size(); ++i)
        fresh.push_back(polled[i]);
    if (fresh.empty())
        return 0;
    int ready = WSAPoll(fresh.data(), static_cast<ULONG>(fresh.size()), 0);
    if (ready == SOCKET_ERROR)
        return ready;
    size_t n = 0;
    for (size_t i = firstIdle; i < closingAt; ++i)
        polled[i].revents = fresh[n++].revents;
    for (size_t i = firstClosing; i < polled.size(); ++i)
        polled[i].revents = fresh[n++].revents;
    return ready;
}

uint64_t WatchGroup::NearestDeadline(uint64_t now) const
{
    uint64_t nearest = now + 1000;
    for (const auto& c : idle)
        nearest = std::min(nearest, c->deadline);
    for (const auto& c : closing)
        nearest = std::min(nearest, c->deadline);
    return nearest;
}

void WatchGroup::Run()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (stopping)
                break;
        }
        // A failed allocation costs the connection it was for (closed by
        // its owner's destructor), never the poller: it goes on watching.
        try {
            Turn();
        } catch (const std::bad_alloc&) {
            LogError("poller: out of memory; a connection was dropped");
            Sleep(10); // let the memory come back rather than spin
        }
    }
    if (listener != INVALID_SOCKET)
        closesocket(listener);
    listener = INVALID_SOCKET;
    TakeArrivals();
    idle.clear();
    for (auto& c : closing)
        DrainInput(*c);
    closing.clear();
}

// The listener's group waits with select on the wake socket and the
// listener: a listening socket shared by serving processes is polled by each
// of them, and Wine's WSAPoll then reports a new connection to one poller
// only, which may be a process that another's accept has just beaten; the
// connection then waited for a poll's time-out (up to a second, every other
// connection). select sees the listener ready in every process. The few
// connections this group closes (refused ones) are polled without waiting.
int WatchGroup::WaitForListener(std::vector<WSAPOLLFD>& polled, bool accepting, uint64_t wait)
{
    const size_t closingAt = accepting ? 2 : 1;
    const bool closingToo = polled.size() > closingAt;
    // Refused connections are drained within their grace time: while there
    // are any, the wait is short.
    if (closingToo)
        wait = std::min<uint64_t>(wait, 20);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(polled[0].fd, &readable);
    if (accepting)
        FD_SET(polled[1].fd, &readable);
    timeval limit{static_cast<long>(wait / 1000), static_cast<long>(wait % 1000) * 1000};
    int ready = select(0, &readable, nullptr, nullptr, &limit);
    if (ready == SOCKET_ERROR)
        return ready;
    for (size_t i = 0; i < closingAt; ++i)
        polled[i].revents = FD_ISSET(polled[i].fd, &readable) ? POLLRDNORM : 0;
    if (closingToo) {
        int more = WSAPoll(polled.data() + closingAt, static_cast<ULONG>(polled.size() - closingAt), 0);
        if (more == SOCKET_ERROR)
            return more;
        ready += more;
    }
    return ready;
}

void WatchGroup::Turn()
{
    // A turn costs in proportion to the connections polled, so a watching
    // group with many polls again only after a pause that grows with them
    // (a tenth of a millisecond each, at most watchTurnMs): while more keep
    // arriving (a flood of them, each handed back by a worker), they gather
    // and are taken in one turn, instead of each costing a poll of the
    // whole share. A group of a few waits for nothing; the listener's group
    // never does.
    if (listener == INVALID_SOCKET) {
        uint64_t pause = std::min<uint64_t>(watchTurnMs, (idle.size() + closing.size()) / 10);
        uint64_t since = Now() - lastTurn;
        if (since < pause)
            Sleep(static_cast<DWORD>(pause - since));
    }
    // A watching group waits for one of its sockets' signal or for new
    // arrivals (or a deadline, or the stop); a signal means any of its
    // connections may be ready, arrivals only that they may be.
    bool lookAtAll = true;
    if (listener == INVALID_SOCKET) {
        uint64_t now = Now();
        uint64_t nearest = NearestDeadline(now);
        HANDLE events[] = {signalled, woken};
        DWORD woke = WaitForMultipleObjects(2, events, FALSE, static_cast<DWORD>(nearest > now ? nearest - now : 0));
        lookAtAll = woke != WAIT_OBJECT_0 + 1;
    }
    TakeArrivals();
    // The wake socket, the listener (while there is room), the idle
    // connections, the closing ones: in this order in `polled`.
    bool accepting = listener != INVALID_SOCKET && idle.size() + closing.size() < watchLimit;
    polled.clear();
    polled.push_back({wakeReceiver, POLLRDNORM, 0});
    if (accepting)
        polled.push_back({listener, POLLRDNORM, 0});
    size_t idleAt = polled.size();
    for (const auto& c : idle)
        polled.push_back({c->Socket(), POLLRDNORM, 0});
    size_t closingAt = polled.size();
    for (const auto& c : closing)
        polled.push_back({c->Socket(), POLLRDNORM, 0});

    uint64_t now = Now();
    uint64_t wait = NearestDeadline(now) > now ? NearestDeadline(now) - now : 0;
    int ready = listener != INVALID_SOCKET ? WaitForListener(polled, accepting, wait)
                : lookAtAll                ? WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), 0)
                                           : LookAtArrivals(closingAt);
    if (ready == SOCKET_ERROR) {
        char text[256];
        LogError("WSAPoll failed: %s", ErrorText(WSAGetLastError(), text, sizeof text));
        Sleep(10);
        return;
    }
    now = Now();
    if (Ready(polled[0])) {
        char scratch[64];
        while (recv(wakeReceiver, scratch, sizeof scratch, 0) > 0) {
        }
    }
    // Accept adds no watched connection (new ones go to the workers);
    // ServeIdle adds closing ones past those that were polled.
    if (accepting && Ready(polled[1]))
        Accept();
    ServeIdle(polled.data() + idleAt, now);
    ServeClosing(polled.data() + closingAt, polled.size() - closingAt, now);
    lastTurn = Now();
    std::lock_guard<std::mutex> hold(lock);
    watching = idle.size() + arrivingIdle.size();
}

ConnectionPoller::ConnectionPoller(ServerContext& server, SOCKET listener, WorkerPool& pool)
{
    groups.push_back(std::make_unique<WatchGroup>(server, listener, pool));
    for (size_t i = 0; i < watchGroups; ++i)
        groups.push_back(std::make_unique<WatchGroup>(server, INVALID_SOCKET, pool));
}

ConnectionPoller::~ConnectionPoller()
{
    // A thread still sending to a slow reader at the exit hands its
    // connection to a group later: the groups (stopped, they close what
    // they are given) outlive the poller.
    if (handingOver.load() > 0)
        for (auto& group : groups)
            group.release();
}

bool ConnectionPoller::Open(std::string& error)
{
    for (auto& group : groups)
        if (!group->Open(error))
            return false;
    return true;
}

namespace {

DWORD WINAPI RunGroup(void* group)
{
    static_cast<WatchGroup*>(group)->Run();
    return 0;
}

} // namespace

void ConnectionPoller::Run()
{
    // Small stacks (the groups only poll and hand over): sixteen threads of
    // the program's default 2 MB would take 32 MB of a 32-bit address space.
    std::vector<HANDLE> threads;
    for (size_t i = 1; i < groups.size(); ++i) {
        HANDLE t =
            CreateThread(nullptr, 256 * 1024, RunGroup, groups[i].get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        if (t)
            threads.push_back(t);
        else
            LogError("could not start poller thread %zu: error %lu", i, GetLastError());
    }
    groups[0]->Run();
    for (HANDLE t : threads) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
}

void ConnectionPoller::Stop()
{
    for (auto& group : groups)
        group->Stop();
}

WatchGroup& ConnectionPoller::NextGroup()
{
    return *groups[1 + next.fetch_add(1, std::memory_order_relaxed) % (groups.size() - 1)];
}

namespace {

// A connection whose queued output still goes out to a slow reader: a
// thread waits for the end of it, then hands it to its group.
struct AfterOutput {
    std::unique_ptr<Connection> connection;
    WatchGroup* group;
    bool close;
    std::atomic<int>* live; // the poller's count of these waits

    void Run()
    {
        connection->DrainOutput();
        if (close)
            group->Close(std::move(connection));
        else
            group->Watch(std::move(connection));
        --*live;
    }

    static void CALLBACK Pooled(PTP_CALLBACK_INSTANCE, void* self)
    {
        std::unique_ptr<AfterOutput> after(static_cast<AfterOutput*>(self));
        after->Run();
    }

    static DWORD WINAPI Main(void* self)
    {
        Pooled(nullptr, self);
        return 0;
    }
};

// The threads that wait for such output: a pool of small ones that live on
// between the waits (up to a few seconds idle), since a thread made and
// ended for every response that outlasts the keep-alive wait (a large page
// to a client that reads it at its pace) costs the platform a stack, a
// thread block and a round trip each under its process-wide locks. As many
// wait at once as there are such connections.
class OutputWaiters {
public:
    static OutputWaiters& Instance()
    {
        static OutputWaiters* waiters = new OutputWaiters; // lives as long as the process
        return *waiters;
    }

    bool Submit(AfterOutput* after)
    {
        return pool && TrySubmitThreadpoolCallback(AfterOutput::Pooled, after, &environment);
    }

private:
    OutputWaiters()
    {
        pool = CreateThreadpool(nullptr);
        if (!pool)
            return;
        SetThreadpoolThreadMaximum(pool, 0x7fffffff);
        TP_POOL_STACK_INFORMATION stack{64 * 1024, 64 * 1024};
        SetThreadpoolStackInformation(pool, &stack);
        InitializeThreadpoolEnvironment(&environment);
        SetThreadpoolCallbackPool(&environment, pool);
        SetThreadpoolCallbackRunsLong(&environment);
    }

    PTP_POOL pool = nullptr;
    TP_CALLBACK_ENVIRON environment{};
};

// True when the connection was handed to such a wait.
bool HandedOver(std::unique_ptr<Connection>& connection, WatchGroup& group, bool close, std::atomic<int>& live)
{
    if (!connection->OutputPending())
        return false;
    ++live;
    auto* after = new AfterOutput{std::move(connection), &group, close, &live};
    if (OutputWaiters::Instance().Submit(after))
        return true;
    // No pool: a thread of its own.
    HANDLE thread =
        CreateThread(nullptr, 64 * 1024, AfterOutput::Main, after, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread) {
        CloseHandle(thread);
        return true;
    }
    connection = std::move(after->connection); // no thread: this one waits
    delete after;
    --live;
    connection->DrainOutput();
    return false;
}

} // namespace

void ConnectionPoller::Watch(std::unique_ptr<Connection> connection)
{
    WatchGroup& group = NextGroup();
    if (!HandedOver(connection, group, false, handingOver))
        group.Watch(std::move(connection));
}

void ConnectionPoller::Close(std::unique_ptr<Connection> connection)
{
    WatchGroup& group = NextGroup();
    if (!HandedOver(connection, group, true, handingOver))
        group.Close(std::move(connection));
}

size_t ConnectionPoller::Watching() const
{
    size_t n = 0;
    for (const auto& group : groups)
        n += group->Watching();
    return n;
}
