// Small text operations on Windows paths.
#pragma once

#include <cstddef>

// Turns every "/" in `path` into a backslash.
void UseBackslashes(char* path);

// Writes into `out` the path of `fileName` in the directory of `path`:
// everything after the last backslash of `path` is replaced by `fileName`, or
// all of it when it holds no backslash. False, with `out` empty, when the
// result does not fit in `outSize` bytes.
bool PathInSameDirectory(const char* path, const char* fileName, char* out, size_t outSize);
