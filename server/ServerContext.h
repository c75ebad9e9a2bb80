// What every request may consult, set up once before the first request and
// read-only while requests are served.
#pragma once

#include "AccessLog.h"
#include "CgiPrograms.h"
#include "ImpersonationToken.h"
#include "RequestReader.h"
#include "ScriptMap.h"
#include "ServedPaths.h"
#include "ServerOptions.h"

struct ServerContext {
    ServerOptions options;
    ServedPaths paths;
    RequestLimits limits{};
    ScriptMap scripts;
    CgiPrograms cgi;
    AccessLog accessLog;
    ImpersonationToken token;
    bool tokenAvailable = false; // false with --no-impersonation-token
};
