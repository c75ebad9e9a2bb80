// The script run seam of the request-entry tests: RunScript records how it
// was called and does what the test asks.
#pragma once

#include "ClientConnection.h"

#include <functional>
#include <string>

struct ScriptedRun {
    // What the "script" does; its result is RunScript's. Null: returns 0.
    std::function<int(ClientConnection*)> script;

    int calls = 0;
    std::string scriptPath;
    // Whether the thread carried a token of its own during the run.
    bool impersonating = false;
};

extern ScriptedRun TheScript;
