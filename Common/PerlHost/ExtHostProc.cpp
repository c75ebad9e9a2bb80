// The host's process operations (IPerlProc). Each passes its arguments to
// the same entry of Perl's default process table and answers its answer;
// the descriptors of a new pipe are remembered so that the end of the
// request closes them. DynaLoader is in ExtHostExtensions.cpp, command pipes
// in ChildProcesses.cpp, the ends of a script in ScriptExit.cpp, the
// refused calls in ProcessRefusals.cpp, sleep and spawn (which the time
// limit can end) in ScriptTimeLimit.cpp, and kill in ScriptSignals.cpp.
#include "ExtHost.h"

char* ExtHost::Crypt(const char* key, const char* salt)
{
    return defaultProc->pCrypt(defaultProc, key, salt);
}

Uid_t ExtHost::Getuid()
{
    return defaultProc->pGetuid(defaultProc);
}

Uid_t ExtHost::Geteuid()
{
    return defaultProc->pGeteuid(defaultProc);
}

Gid_t ExtHost::Getgid()
{
    return defaultProc->pGetgid(defaultProc);
}

Gid_t ExtHost::Getegid()
{
    return defaultProc->pGetegid(defaultProc);
}

char* ExtHost::Getlogin()
{
    return defaultProc->pGetlogin(defaultProc);
}

int ExtHost::Pipe(int* descriptors)
{
    if (NoRoomForDescriptors(2))
        return -1;
    int result = defaultProc->pPipe(defaultProc, descriptors);
    if (result == 0) {
        scriptPipes.AddPipeFd(Counted(descriptors[0]));
        scriptPipes.AddPipeFd(Counted(descriptors[1]));
    }
    return result;
}

int ExtHost::Setuid(uid_t uid)
{
    return defaultProc->pSetuid(defaultProc, uid);
}

int ExtHost::Setgid(gid_t gid)
{
    return defaultProc->pSetgid(defaultProc, gid);
}

int ExtHost::Times(struct tms* buffer)
{
    return defaultProc->pTimes(defaultProc, buffer);
}

int ExtHost::Wait(int* status)
{
    return defaultProc->pWait(defaultProc, status);
}

int ExtHost::Waitpid(int pid, int* status, int options)
{
    return defaultProc->pWaitpid(defaultProc, pid, status, options);
}

Sighandler_t ExtHost::Signal(int number, Sighandler_t handler)
{
    return defaultProc->pSignal(defaultProc, number, handler);
}

int ExtHost::Getpid()
{
    return defaultProc->pGetpid(defaultProc);
}

void ExtHost::GetOSError(SV* sv, DWORD error)
{
    defaultProc->pGetOSError(defaultProc, sv, error);
}

int ExtHost::LastHost()
{
    return defaultProc->pLastHost(defaultProc);
}

int ExtHost::GetTimeOfDay(struct timeval* time, void* zone)
{
    return defaultProc->pGetTimeOfDay(defaultProc, time, zone);
}
