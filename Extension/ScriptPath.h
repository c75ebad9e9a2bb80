// Cutting a request's mapped physical path right after the script's file.
#pragma once

// Cuts `path` in place just after the script's file name, the part of
// `scriptName` after its last backslash. The name matches only as a whole
// path component (after a backslash, followed by a backslash or the end):
// the first such match with the letters compared exactly, else the first
// with both upper-cased; no match leaves `path` whole. An empty file name
// names no script and empties `path`. `scriptName` may be upper-cased.
void TrimScriptPath(char* path, char* scriptName);
