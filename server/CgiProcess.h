// A CGI child process: started hidden with pipes for its standard streams,
// its standard error relayed to the server's log, and ended (with whatever
// it started) when it runs longer than its time limit or when the request
// is done with it.
#pragma once

#include "Platform.h"

#include <atomic>
#include <string>
#include <thread>

class CgiProcess {
public:
    CgiProcess() = default;
    ~CgiProcess();
    CgiProcess(const CgiProcess&) = delete;
    CgiProcess& operator=(const CgiProcess&) = delete;

    // Starts `program script` in `folder` with `environment` (a block),
    // its standard input the file `inputFile` (the caller's; it stays
    // open for the child) or, without one, a pipe fed with `input`, and
    // ends it after `limitSeconds`. False with the system's error code
    // when it cannot be started.
    bool Start(const std::string& program, const std::string& script, const std::string& folder,
               const std::string& environment, HANDLE inputFile, std::string input, int limitSeconds, DWORD& error);
    // What each line of its error output in the server's log ends with (the
    // request's client and request line: RequestContext); before Start.
    void LogAs(std::string context) { logContext = std::move(context); }

    // Reads the child's standard output: the count, 0 at its end (the child
    // closed it or was ended).
    size_t Read(char* buffer, size_t size);

    // Waits for the child to end (it is ended at its time limit) and answers
    // its exit code.
    DWORD Finish();
    bool TimedOut() const { return timedOut; }

private:
    void Watch(int limitSeconds);
    void EndAll();

    HANDLE process = nullptr;
    HANDLE output = nullptr;   // our end of its standard output
    HANDLE finished = nullptr; // set when the request is done with the child
    HANDLE job = nullptr;      // the child and everything it starts
    std::thread feeder, errors, watchdog;
    std::atomic<bool> timedOut{false};
    std::string label;
    std::string logContext;
};
