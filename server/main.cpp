// tobrin-server.exe: an HTTP/1.1 server that serves static files from a
// document root and hands URLs whose file name ends in a mapped extension
// to an ISAPI extension DLL loaded into its own process.
//
// By default it is a supervisor (Supervisor.h) that owns the listening
// socket and runs this program again as its serving processes; with
// --no-supervisor one process opens the socket and serves alone.
//
// A serving process's start-up: options, Winsock, the access log, the
// impersonation token, the extensions, the listener (its own, or the one its
// supervisor lent it), the workers and the poller. Shut-down (Ctrl-C,
// --max-requests or its supervisor's stop): stop accepting, let the workers
// finish the requests in flight (for --timeout at most), unload the
// extensions.
#include "ConnectionPoller.h"
#include "Listener.h"
#include "Log.h"
#include "RequestDispatch.h"
#include "RequestReader.h"
#include "RequestsInFlight.h"
#include "ServerContext.h"
#include "ServerOptions.h"
#include "ServingProcess.h"
#include "Shutdown.h"
#include "Supervisor.h"
#include "WorkerPool.h"

#include <cstdio>
#include <thread>

namespace {

const int keepAliveGraceMs = 10;

struct WinsockSession {
    bool ready = false;
    WinsockSession()
    {
        WSADATA data;
        ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockSession()
    {
        if (ready)
            WSACleanup();
    }
};

} // namespace

int main(int argc, char** argv)
{
    ServerContext server;
    std::string error;
    bool helpOnly = false;
    if (!ParseServerOptions(argc, argv, server.options, error, helpOnly)) {
        fprintf(stderr, "tobrin-server: %s\n%s", error.c_str(), ServerUsage());
        return 2;
    }
    if (helpOnly) {
        fputs(ServerUsage(), stdout);
        return 0;
    }
    if (!server.paths.Init(server.options, error)) {
        LogError("%s", error.c_str());
        return 2;
    }
    WinsockSession winsock;
    if (!winsock.ready) {
        LogError("cannot start Winsock");
        return 1;
    }
    if (server.options.supervise && server.options.servingProcess.empty())
        return RunSupervisor(server.options);
    ServingProcessLink supervisor;
    if (!server.options.servingProcess.empty()) {
        ServingHandles lent;
        if (!ParseServingHandles(server.options.servingProcess, lent)) {
            LogError("--serving-process: not the handles of a supervisor: %s", server.options.servingProcess.c_str());
            return 2;
        }
        if (!supervisor.Start(lent, error)) {
            LogError("%s", error.c_str());
            return 2;
        }
    }
    InitRequestReader();
    server.limits.maxBody = server.options.maxBody;
    server.limits.minBodyRate = server.options.minBodyRate;
    if (!server.accessLog.Open(server.options.accessLog, error)) {
        LogError("%s", error.c_str());
        return 1;
    }
    if (server.options.impersonationToken)
        server.tokenAvailable = server.token.Create();
    if (!server.scripts.Load(server.options.maps, error)) {
        LogError("not starting: %s", error.c_str());
        server.scripts.Unload();
        return 1;
    }
    server.cgi.Resolve(server.options.cgi);

    bool supervised = !server.options.servingProcess.empty();
    SOCKET listener =
        supervised ? supervisor.Listener() : OpenListener(server.options.bind, server.options.port, error);
    if (listener == INVALID_SOCKET) {
        LogError("%s", error.c_str());
        server.scripts.Unload();
        return 1;
    }
    LogInfo("serving %s with %d worker threads", server.options.root.c_str(), server.options.threads);

    InstallShutdownHandler();
    WorkerPool pool;
    ConnectionPoller poller(server, listener, pool);
    if (!poller.Open(error)) {
        LogError("%s", error.c_str());
        closesocket(listener);
        server.scripts.Unload();
        return 1;
    }
    // A worker keeps a connection while its next request follows quickly
    // and no other connection waits: this spares the hand-over to the poller
    // and back, which costs far more than the wait. Once another connection
    // waits for a worker, this one goes to the back of the line after each
    // request, so that no client can starve the others.
    pool.Start(server.options.threads, server.options.maxQueue, [&](std::unique_ptr<Connection> connection) {
        for (bool first = true;; first = false) {
            bool othersWait = pool.Backlog() > 0;
            if (othersWait && !first) {
                if (!connection->InputPending()) {
                    poller.Watch(std::move(connection));
                    return;
                }
                // To the back of the line; with the line full, served here.
                if (pool.Offer(connection))
                    return;
            }
            int grace = !othersWait && poller.Watching() == 0 ? keepAliveGraceMs : 0;
            if (!connection->ReceiveWithin(grace)) {
                poller.Watch(std::move(connection));
                return;
            }
            if (ServeConnection(server, *connection) == AfterRequests::Close) {
                poller.Close(std::move(connection));
                return;
            }
        }
    });
    std::thread pollerThread([&] { poller.Run(); });
    if (supervised)
        supervisor.AnnounceReady();

    WaitForShutdown();
    if (supervised)
        supervisor.AnnounceStopping();
    poller.Stop();
    pollerThread.join();
    if (!pool.Stop(static_cast<DWORD>(server.options.timeoutSeconds) * 1000)) {
        // Requests that do not end (an extension that never returns): the
        // extensions cannot be unloaded under them, so the process ends
        // here, saying what it left.
        RequestInFlight::ForEach([&](const Connection& connection, const HttpRequest& request) {
            LogForRequest(LogLevel::Warn, connection, &request, "shut-down left this request unfinished after %d s",
                          server.options.timeoutSeconds);
        });
        server.accessLog.Close();
        LogError("stopped with requests unfinished; extensions not unloaded");
        fflush(nullptr);
        TerminateProcess(GetCurrentProcess(), 1);
    }
    server.scripts.Unload();
    server.accessLog.Close();
    LogInfo("stopped");
    return 0;
}
