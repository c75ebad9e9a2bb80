// The module's start-up at the loader's attach notification and its
// shut-down at the detach notification.
#pragma once

#include <windows.h>

// The loaded Perl library "Perl56.dll"; null when none is loaded.
extern HMODULE PerlLibrary;

// Reads the module path, registers the event source, loads and binds the
// Perl library, reports the start and creates the error log's lock. FALSE
// when the Perl library cannot be loaded or bound: the module refuses to load.
BOOL StartUp(HMODULE module);

// After a successful StartUp only: reports the stop, releases the Perl
// library and deletes the error log's lock.
void ShutDown();

// `buffer` is a 512-byte copy of the module path; on return it holds the
// path of "Perl56.dll" beside the module. TRUE when the library is loaded
// from there or, failing that, by the system's search, and bound.
BOOL LoadPerlLibrary(char* buffer);
