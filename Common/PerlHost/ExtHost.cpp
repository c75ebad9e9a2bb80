// Construction and destruction of the script host. The interface tables
// are filled when an interpreter is made (PerlCreate).
#include "ExtHost.h"

#include <cstring>

ExtHost::ExtHost()
    : defaultEnv(nullptr),
      defaultStdIO(nullptr),
      defaultLIO(nullptr),
      defaultProc(nullptr),
      ownEnv(),
      ownStdIO(),
      ownLIO(),
      ownProc(),
      interpreter(nullptr),
      connection(nullptr),
      exitTarget(nullptr),
      memoryLimit(0),
      programName(),
      fileMask(ServerFileMask()),
      stackOverflowed(false),
      fault()
{
}

// The members release themselves, in reverse order: the children's handles
// and job once the watchdog can no longer end them, the pipe descriptors
// (pipeFds) before the standard sets (stderrFds, stdoutFds, stdinFds). The
// interpreter is not touched.
ExtHost::~ExtHost()
{
    DisarmTimeLimit();
    StopCommandOutputRelays(false);
}
