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
      stdinStream(nullptr),
      stdoutStream(nullptr),
      stderrStream(nullptr),
      connection(nullptr),
      openFileLimit(0),
      environmentSeeded(false),
      seedNext(0),
      pendingChildIn(INVALID_HANDLE_VALUE),
      pendingChildOut(INVALID_HANDLE_VALUE),
      pendingChildErr(INVALID_HANDLE_VALUE),
      programName(),
      exitTarget(nullptr),
      memoryLimit(0),
      timeLimitSeconds(0),
      fileMask(ServerFileMask()),
      timedOut(false),
      scriptThreadId(0),
      childJob(nullptr),
      stackOverflowed(false),
      fault()
{
}

// The members release themselves; the sets go in reverse order (pipeFds,
// stderrFds, stdoutFds, stdinFds). The interpreter is not touched.
ExtHost::~ExtHost()
{
    DisarmTimeLimit();
    StopCommandOutputRelays(false);
    for (HANDLE child : children)
        CloseHandle(child);
    CloseChildJob();
}
