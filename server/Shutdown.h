// The server's one shut-down signal: Ctrl-C, Ctrl-Break or --max-requests.
#pragma once

#include <cstdint>

// Installs the console control handler.
void InstallShutdownHandler();
// Asks the server to stop; the first reason given is logged.
void RequestShutdown(const char* reason);
bool ShutdownRequested();
// Blocks the calling thread until RequestShutdown.
void WaitForShutdown();
// Counts one answered request; at `limit` (0: none) shuts down.
void CountAnsweredRequest(uint64_t limit);
// Counts answered requests in `counter` instead of this process's own count:
// the serving processes of one supervisor share one count, so that
// --max-requests is the server's, not each process's.
void ShareAnsweredCount(volatile int64_t* counter);
