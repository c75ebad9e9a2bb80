// The hosting web server's own log, where the server offers one: the
// function "ServerLogMessage" exported by the server's program (this
// project's server has it). Under a server without it nothing is written;
// what matters is in the error log and the event log as well.
#pragma once

namespace ServerLog {

enum Level : unsigned long { Error = 0, Warn = 1, Info = 2 };

// Writes one line, prefixed with the module's name.
void Write(Level level, const char* text);

} // namespace ServerLog
