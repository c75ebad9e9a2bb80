// The test build of the module runs no Perl: its script run only answers
// that the request reached it.
#include "ClientConnection.h"
#include "Host/RunScript.h"

#include <cstring>

int RunScript(ClientConnection* connection, const char* scriptPath)
{
    const char head[] = "Content-type: text/plain\n\n";
    DWORD error = 0;
    connection->Write(head, sizeof head - 1, &error);
    connection->Write(scriptPath, static_cast<int>(std::strlen(scriptPath)), &error);
    return 0;
}

// Nor has it warm interpreters to set up or stop.
void WarmInterpreters::Start() {}
void WarmInterpreters::AbandonHelpers() {}
