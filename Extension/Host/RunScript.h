// Runs one script in a fresh Perl interpreter with `connection` as its client.
#pragma once

class ClientConnection;

// Negative when the script could not be parsed or run; otherwise the
// script's exit status (0 or more), or 1 when nothing could be run.
int RunScript(ClientConnection* connection, const char* scriptPath);
