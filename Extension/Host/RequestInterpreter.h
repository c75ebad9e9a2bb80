// One request's interpreter with its host, made one of two ways: fresh
// (PerlCreate), or as a clone of the warm parent (PerlCreateClone), made
// ahead of its request by the pool or on the request's own thread
// (WarmInterpreters.h). Its steps (parse, run) take the form its making
// calls for; RunScript.cpp holds the sequence that runs them.
//
// The object owns the interpreter: its destructor destroys an interpreter
// still there, whichever way it was made. It moves as a whole
// (RequestInterpreterPtr) between the pool's lists, the request and the
// helper that destroys it after the response.
#pragma once

#include "RequestHost.h"

#include <memory>
#include <string>

class ClientConnection;

class RequestInterpreter {
public:
    enum class Kind { Fresh, Clone };

    // The host as RequestHost(connection, scriptPath) makes it; no
    // interpreter yet.
    RequestInterpreter(Kind kind, ClientConnection* connection, const char* scriptPath)
        : host(connection, scriptPath),
          kind(kind)
    {
    }
    ~RequestInterpreter()
    {
        if (host.interpreter)
            host.PerlDestroy();
    }
    RequestInterpreter(const RequestInterpreter&) = delete;
    RequestInterpreter& operator=(const RequestInterpreter&) = delete;

    bool Cloned() const { return kind == Kind::Clone; }

    // Compiles the script at `scriptPath` as the interpreter's main program
    // (PerlParse for a fresh one, PerlParseClone for a clone); answers as
    // PerlParse does.
    int Parse(const char* scriptPath);
    // Runs it; a clone's run is then ended (PerlFinishClone) unless the
    // interpreter was abandoned, since its destruction may come later.
    int Run();

    RequestHost host;
    // The script path kept for the error log of what a destruction after
    // the response writes.
    std::string scriptPath;

private:
    const Kind kind;
    // A fresh interpreter's argument vector: Perl keeps pointing at it for
    // the interpreter's life.
    char* arguments[3] = {};
};

using RequestInterpreterPtr = std::unique_ptr<RequestInterpreter>;
