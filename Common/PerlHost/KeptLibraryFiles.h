// Perl's library files kept open between the requests that read them.
//
// Every request's interpreter is new, so each one reads strict.pm,
// warnings.pm and whatever else its script uses again. Under Wine every
// opening of a file is a round trip to the wineserver, its first read
// another, its closing a third; the modules of a small script are most of a
// request's round trips. So a descriptor opened for reading a file in Perl's
// own library folders (lib\ and site\lib\ beside Perl56.dll), or a Perl file
// anywhere (*.pl, *.pm: the scripts themselves, an application's own
// modules), is not closed when the script closes it: it waits, and the next
// opening of the same file takes it, at its start, in place of a new one.
//
// A kept descriptor is handed out only while it is still the file at that
// path: its size, creation and write times (asked of the handle) equal those
// the path has now (asked by name, which under Wine needs no round trip), so
// a module replaced or edited is read anew. One descriptor serves one opening
// at a time. The files are opened sharing deletion (so a kept file never
// stops an install replacing it) and not inherited by child processes. Few
// are kept (at most 8 per file, 256 in all), and none longer than
// `IdleSeconds` unused, also when no request comes (a timer of the system's
// thread pool sweeps while any waits).
#pragma once

#include <windows.h>

namespace KeptLibraryFiles {

const DWORD IdleSeconds = 10;

// For an opening of `path` with `flags` (those of the C runtime's _open):
// when it is one this keeps (reading only, in binary, a file in Perl's
// library folders or a Perl file, named by its full path), answers its descriptor (a kept
// one at its start, or a new one) or -1 with errno set, and true; else false
// (the caller opens as it would have).
bool Open(const char* path, int flags, int& fd);

// For a descriptor about to be closed: true when it was opened by Open and
// is now kept (the caller must not close it); false to close it as usual.
bool Keep(int fd);

// The descriptor `fd` is about to stand for something else (a copy made over
// it): it is no longer one of those Open made.
void Forget(int fd);

// Closes every kept descriptor and keeps none from then on (the extension's
// unloading).
void CloseAll();

} // namespace KeptLibraryFiles
