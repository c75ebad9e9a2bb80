// The extension's settings, read once at start-up from
// HKEY_LOCAL_MACHINE\SOFTWARE\Quorvane\Tobrin and read-only afterwards:
// four on/off switches and the limits put on each script.
#pragma once

#include <cstddef>

struct ExtensionSettingsRecord {
    bool EnableCGIHeader = true;
    bool EnableDebugOutput = false;
    bool EnableEventLogMsgs = false;
    bool EnableImpersonate = false;
    // Megabytes a script's interpreter may take for its own memory; 0 is no limit.
    unsigned long ScriptMemoryLimit = 256;
    // Seconds a script may run before it is stopped; 0 is no limit.
    unsigned long ScriptTimeLimit = 300;
};

// ScriptMemoryLimit in bytes (0: no limit); a limit beyond the address space
// stands for the whole of it.
size_t ScriptMemoryLimitBytes();

extern ExtensionSettingsRecord ExtensionSettings;

// Fills ExtensionSettings from the registry; absent or malformed values
// leave their defaults.
void LoadSettings();
