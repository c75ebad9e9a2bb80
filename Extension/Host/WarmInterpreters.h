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
//   RunScript.cpp       one request's script, in a clone taken here
//                       (RequestInterpreter.h) or a fresh interpreter.
//   WarmPreloadHints.cpp the modules warm requests keep compiling although
//                       they are not preloaded, logged as a hint.
#pragma once

#include "RequestInterpreter.h"
#include "RunScript.h"

namespace WarmInterpreters {

// Start (RunScript.h) builds the parent and starts the helpers.

// True once the parent is ready for cloning.
bool Active();

// A clone for a request (made before it: the host's tables are the clone's
// from the start, and it is bound to the request when taken): a ready one,
// or one made now on the caller's thread when none is ready; null when no
// clone can be made.
RequestInterpreterPtr Take();

// A clone whose request has answered: destroyed later by a helper (or now,
// when too many wait).
void Retire(RequestInterpreterPtr clone);

// Destroys a clone now, on the caller's thread, and logs what its
// destruction wrote to standard error.
void Destroy(RequestInterpreterPtr clone);

// Stops the helpers after they destroyed the clones retired so far, and
// waits for them (at most ten seconds; then the clones left are logged);
// later requests still get clones, made and destroyed on their own threads.
// Runs by itself when the program returns from main or calls exit.
void StopHelpers();

// For tests and benchmarks: the parent (null when not active), how many
// clones are ready and how many wait to be destroyed.
PerlInterpreter* Parent();
size_t ReadyCount();
size_t RetiredCount();

} // namespace WarmInterpreters
