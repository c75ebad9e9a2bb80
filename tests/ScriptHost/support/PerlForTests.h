// The real Perl56.dll for in-process tests of the script host: loaded from
// beside the test program and bound once, with the module path in a scratch
// folder of its own, so that the error log of the tests lands there.
#pragma once

#include "TestFiles.h"

#include <string>

// Loads and binds Perl once per process and sets ModulePath; false (with a
// reason in `why`) when the library cannot be bound.
bool LoadPerlForTests(std::string& why);

// The scratch folder that holds the module path (and so the error log).
const TestDirectory& ModuleFolder();

// The error log's content, and its removal before a test.
std::string ReadErrorLog();
void ClearErrorLog();
