// Extra exports of the test build of the module, through which a probe reads
// what start-up left behind.
#include "ExtensionSettings.h"
#include "ModulePath.h"

#include <cstdio>

// The parameter order and types must match SettingsExport in the probe, which finds this function
// by its plain C name. Every pointer is written without a test, so all six must be valid.
extern "C" void TobrinTestSettings(int* cgiHeader, int* debugOutput, int* eventLogMsgs, int* impersonate,
                                   unsigned long* memoryLimit, unsigned long* timeLimit)
{
    *cgiHeader = ExtensionSettings.EnableCGIHeader;
    *debugOutput = ExtensionSettings.EnableDebugOutput;
    *eventLogMsgs = ExtensionSettings.EnableEventLogMsgs;
    *impersonate = ExtensionSettings.EnableImpersonate;
    *memoryLimit = ExtensionSettings.ScriptMemoryLimit;
    *timeLimit = ExtensionSettings.ScriptTimeLimit;
}

extern "C" void TobrinTestShareSettings(unsigned long* openFiles, unsigned long* errorLimit)
{
    *openFiles = ExtensionSettings.ScriptOpenFiles;
    *errorLimit = ExtensionSettings.ScriptErrorLimit;
}

// The list is copied into the caller's buffer, so no std::string crosses the module boundary. A
// longer list is cut to size - 1 characters and terminated.
extern "C" void TobrinTestWarmSettings(char* modules, unsigned size, unsigned long* poolSize)
{
    std::snprintf(modules, size, "%s", ExtensionSettings.PreloadModules.c_str());
    *poolSize = ExtensionSettings.WarmPoolSize;
}

// Cut and terminated in the same way when the buffer is too small.
extern "C" void TobrinTestModulePath(char* buffer, unsigned size)
{
    std::snprintf(buffer, size, "%s", ModulePath);
}
