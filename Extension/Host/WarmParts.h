// What the parts of warm interpreters share among themselves
// (WarmInterpreters.h has the interface to the rest of the extension).
#pragma once

#include "PerlHeaders.h"

#include <string>
#include <vector>

class ClientConnection;

// A connection that takes output and throws it away, has no body and no
// server variables: the parent's, and a clone's after its request answered
// (what a clone writes while it is destroyed reaches no request).
ClientConnection& DiscardingConnection();

// The module names of a PreloadModules text, separated by spaces, tabs,
// line ends or commas; false with the first malformed name in `bad`.
bool SplitModuleNames(const std::string& setting, std::vector<std::string>& modules, std::string& bad);

// Starts the helpers that keep `poolSize` clones of `parent` ready and
// destroy retired ones.
void StartPool(PerlInterpreter* parent, unsigned long poolSize);
bool PoolStarted();

// The hint for PreloadModules (WarmPreloadHints.cpp): the files the parent
// loaded, noted once it is built; and, after each clone's run, the modules
// it compiled that the parent had not, with the hint logged when it is due.
void NoteParentFiles(PerlInterpreter* parent);
void NoteCompiledModules(PerlInterpreter* clone);
