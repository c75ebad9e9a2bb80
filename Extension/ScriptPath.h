// Cutting a request's mapped physical path right after the script's file.
#pragma once

// Cuts `path` in place just after the script's file name, the part of
// `scriptName` after its last backslash. The name matches only as a whole
// path component (after a backslash, followed by a backslash or the end):
// the first such match with the letters compared exactly, else the first
// with both upper-cased. True when `path` was cut; false when no component
// matched (`path` is left whole) or the file name is empty (`path` is
// emptied): then `path` names no script and nothing may run it.
// `scriptName` may be upper-cased.
bool TrimScriptPath(char* path, char* scriptName);
