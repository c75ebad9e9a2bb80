// Warm interpreters: with PreloadModules set, every request still runs in an
// interpreter of its own, never used before and destroyed after, but that
// interpreter is a clone of one parent interpreter that compiled the
// modules once at start-up, so a script that uses them does not compile
// them again.
//
//   WarmParent.cpp      the parent: the modules named, loaded and checked;
//                       any failure refuses warm interpreters (event and
//                       error-log entry) and requests get fresh ones.
//   WarmPool.cpp        clones made ahead by helper threads, and clones
//                       destroyed by them after their request has answered.
//   WarmRunScript.cpp   one request's script in a clone.
//   WarmPreloadHints.cpp the modules warm requests keep compiling although
//                       they are not preloaded, logged as a hint.
#pragma once

#include "RequestHost.h"

#include <string>

class ClientConnection;

// One clone with its host: made before its request (the host's tables are
// the clone's from the start), bound to the request when taken.
struct WarmClone {
    WarmClone() : host(nullptr, nullptr) {}
    RequestHost host;
    // The script path kept for the error log of what its destruction writes.
    std::string scriptPath;
};

namespace WarmInterpreters {

// Builds the parent and starts the helpers, once per process, when
// PreloadModules names modules; later calls do nothing. Never fails the
// extension: a refusal leaves every request to a fresh interpreter.
void Start();

// True once the parent is ready for cloning.
bool Active();

// A clone for a request: a ready one, or one made now on the caller's thread
// when none is ready; null when no clone can be made.
WarmClone* Take();

// A clone whose request has answered: destroyed later by a helper (or now,
// when too many wait).
void Retire(WarmClone* clone);

// Destroys a clone now, on the caller's thread, and logs what its
// destruction wrote to standard error.
void Destroy(WarmClone* clone);

// For tests and benchmarks: the parent (null when not active), how many
// clones are ready and how many wait to be destroyed.
PerlInterpreter* Parent();
size_t ReadyCount();
size_t RetiredCount();

} // namespace WarmInterpreters

// Runs the request's script in a clone of the parent; falls back to a fresh
// interpreter (RunScriptFresh) when no clone can be made.
int RunScriptInClone(ClientConnection* connection, const char* scriptPath);
