// Command-line options of tobrin-server.exe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One script map: URLs whose file name ends in `extension` (".pl") are served
// by the ISAPI extension DLL at `dllPath`.
struct ScriptMapping {
    std::string extension;
    std::string dllPath;
    bool named = true; // given with --map (false: the default .pl map)
};

// One CGI map: URLs whose file name ends in `extension` run `program` with
// the script's path as its argument, a child process per request.
struct CgiMapping {
    std::string extension;
    std::string program;
};

struct ServerOptions {
    std::string bind = "127.0.0.1";
    int port = 8080;          // 0: an ephemeral port
    int threads = 0;          // 0: DefaultWorkerThreads()
    std::string root;         // absolute, no trailing backslash; required
    bool followLinks = false; // serve links that lead out of the root
    std::string serverFolder; // tobrin-server.exe's own folder
    std::vector<ScriptMapping> maps;
    std::vector<CgiMapping> cgi;
    uint64_t maxBody = 30ull * 1024 * 1024;
    int timeoutSeconds = 30;
    size_t maxQueue = 1024;      // connections waiting for a worker
    uint64_t minBodyRate = 1024; // bytes per second

    std::string accessLog;    // empty: standard output
    uint64_t maxRequests = 0; // 0: no limit
    bool impersonationToken = true;

    bool supervise = true;      // false: --no-supervisor
    int processes = 0;          // serving processes; 0: DefaultServingProcesses()
    std::string servingProcess; // --serving-process: the handles its supervisor lent it
};

// Parses argv into `out`. On failure returns false with a message in `error`.
// Sets `helpOnly` when --help was given.
bool ParseServerOptions(int argc, char** argv, ServerOptions& out, std::string& error, bool& helpOnly);

// The worker threads of a serving process without --threads: four per
// processor shared out among the serving processes (`processes`; 1 for a
// server with no supervisor), at least 16 and at most 64 in each. A worker
// is held by its request for the whole run of its script, and scripts wait
// — on the client's body, on the programs they start, on the services
// behind them — so one worker per processor would let a few slow requests
// stop the server while its processors idle. Idle threads cost only their
// stacks' address space, but every busy one holds a Perl interpreter in
// its 32-bit process, hence the ceiling.
int DefaultWorkerThreads(int processors, int processes);

// The serving processes without --processes: one per 2 processors, at
// least 1. Each is a whole server with its own workers; more processes
// share out what is process-wide: under Wine every call on a client's
// socket and every handle closed takes one lock of the process across a
// round trip to the wineserver, and one process cannot serve much more
// than three processors' worth of requests. A process that dies loses only
// its own requests.
int DefaultServingProcesses(int processors);

// The usage text printed by --help and after an option error.
const char* ServerUsage();
