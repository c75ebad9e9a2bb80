// The supervising process: it owns the listening socket and runs the
// serving processes (this program again, each a full server with its own
// workers and extensions) that accept from it. One that dies is restarted,
// at once the first time and with a growing delay when it keeps dying soon
// after its start; while none runs, new connections wait in the socket's
// backlog. Ctrl-C (or a serving process that stops cleanly, as by
// --max-requests) stops them all, each finishing the requests it has.
#pragma once

#include "ServerOptions.h"

// Runs until the server stops; returns the program's exit code.
int RunSupervisor(const ServerOptions& options);

// The restart delay after `deaths` deaths in a row, each within a few
// seconds of its start (0 for the first).
unsigned long RestartDelayMs(int deaths);
