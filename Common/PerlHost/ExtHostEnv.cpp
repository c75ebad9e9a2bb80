// The host's environment operations (IPerlEnv). Each passes its arguments to
// the same entry of Perl's default environment table and answers its answer.
// The script's environment (lookups, settings, the children's environment)
// is in EnvironmentLookups.cpp, the child's handles in
// ChildProcesses.cpp.
#include "ExtHost.h"

int ExtHost::EnvUname(struct utsname* name)
{
    return defaultEnv->pEnvUname(defaultEnv, name);
}

char* ExtHost::GetChilddir()
{
    return defaultEnv->pGetChilddir(defaultEnv);
}

void ExtHost::FreeChilddir(char* childDir)
{
    defaultEnv->pFreeChilddir(defaultEnv, childDir);
}

unsigned long ExtHost::EnvOsID()
{
    return defaultEnv->pEnvOsID(defaultEnv);
}

char* ExtHost::LibPath(WIN32_NO_REGISTRY_M_(const char* pl) STRLEN* const length)
{
    return defaultEnv->pLibPath(defaultEnv, WIN32_NO_REGISTRY_M_(pl) length);
}

char* ExtHost::SiteLibPath(const char* pl, STRLEN* const length)
{
    return defaultEnv->pSiteLibPath(defaultEnv, pl, length);
}

char* ExtHost::VendorLibPath(const char* pl, STRLEN* const length)
{
    return defaultEnv->pVendorLibPath(defaultEnv, pl, length);
}
