// The host's process operations (IPerlProc). Each passes its arguments to
// the same entry of Perl's default process table and answers its answer;
// the descriptors of a new pipe are remembered so that the end of the
// request closes them. DynaLoader is in ExtHostExtensions.cpp.
#include "ExtHost.h"

void ExtHost::Abort()
{
    defaultProc->pAbort(defaultProc);
}

char* ExtHost::Crypt(const char* key, const char* salt)
{
    return defaultProc->pCrypt(defaultProc, key, salt);
}

void ExtHost::Exit(int status)
{
    defaultProc->pExit(defaultProc, status);
}

void ExtHost::ImmediateExit(int status)
{
    defaultProc->p_Exit(defaultProc, status);
}

int ExtHost::Execl(const char* path, const char* arg0, const char* arg1, const char* arg2,
                   const char* arg3)
{
    return defaultProc->pExecl(defaultProc, path, arg0, arg1, arg2, arg3);
}

int ExtHost::Execv(const char* path, const char* const* arguments)
{
    return defaultProc->pExecv(defaultProc, path, arguments);
}

int ExtHost::Execvp(const char* name, const char* const* arguments)
{
    return defaultProc->pExecvp(defaultProc, name, arguments);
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

int ExtHost::Kill(int pid, int signal)
{
    return defaultProc->pKill(defaultProc, pid, signal);
}

int ExtHost::Killpg(int group, int signal)
{
    return defaultProc->pKillpg(defaultProc, group, signal);
}

int ExtHost::PauseProc()
{
    return defaultProc->pPauseProc(defaultProc);
}

PerlIO* ExtHost::Popen(const char* command, const char* mode)
{
    return defaultProc->pPopen(defaultProc, command, mode);
}

int ExtHost::Pclose(PerlIO* stream)
{
    return defaultProc->pPclose(defaultProc, stream);
}

int ExtHost::Pipe(int* descriptors)
{
    int result = defaultProc->pPipe(defaultProc, descriptors);
    if (result == 0) {
        pipeFds.Add(descriptors[0]);
        pipeFds.Add(descriptors[1]);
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

int ExtHost::Sleep(unsigned int seconds)
{
    return defaultProc->pSleep(defaultProc, seconds);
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

int ExtHost::Fork()
{
    return defaultProc->pFork(defaultProc);
}

int ExtHost::Getpid()
{
    return defaultProc->pGetpid(defaultProc);
}

void ExtHost::GetOSError(SV* sv, DWORD error)
{
    defaultProc->pGetOSError(defaultProc, sv, error);
}

int ExtHost::Spawnvp(int mode, const char* name, const char* const* arguments)
{
    return defaultProc->pSpawnvp(defaultProc, mode, name, arguments);
}

int ExtHost::LastHost()
{
    return defaultProc->pLastHost(defaultProc);
}

PerlIO* ExtHost::PopenList(const char* mode, IV count, SV** arguments)
{
    return defaultProc->pPopenList(defaultProc, mode, count, arguments);
}

int ExtHost::GetTimeOfDay(struct timeval* time, void* zone)
{
    return defaultProc->pGetTimeOfDay(defaultProc, time, zone);
}
