// The extension's settings, read once at start-up from
// HKEY_LOCAL_MACHINE\SOFTWARE\Quorvane\Tobrin and read-only afterwards:
// four on/off switches, the limits put on each script, and the two settings
// of warm interpreters.
#pragma once

#include <cstddef>
#include <string>

// ProcessMemoryLimit when the registry holds none.
const unsigned long ProcessMemoryLimitFromAddressSpace = 0xFFFFFFFFUL;

struct ExtensionSettingsRecord {
    bool EnableCGIHeader = true;
    bool EnableDebugOutput = false;
    bool EnableEventLogMsgs = false;
    bool EnableImpersonate = false;
    // Megabytes a script's interpreter may take for its own memory; 0 is no limit.
    unsigned long ScriptMemoryLimit = 256;
    // Seconds a script may run before it is stopped; 0 is no limit.
    unsigned long ScriptTimeLimit = 300;
    // Descriptors a script may hold open at once (its share of the C
    // runtime's table, which every request shares); 0 is no limit.
    unsigned long ScriptOpenFiles = 256;
    // Megabytes of error text one request may write to the error log; what
    // comes past them is dropped and counted. 0 is no limit.
    unsigned long ScriptErrorLimit = 16;
    // Megabytes the interpreters of all scripts may take together; 0 is no
    // budget; absent: three quarters of the process's address space.
    unsigned long ProcessMemoryLimit = ProcessMemoryLimitFromAddressSpace;
    // Modules compiled once in a parent interpreter that every request's
    // interpreter is cloned from (REG_SZ, names separated by spaces or
    // commas); empty: every request gets a fresh interpreter.
    std::string PreloadModules;
    // How many clones are kept ready ahead of requests (REG_DWORD).
    unsigned long WarmPoolSize = 8;
};

// ScriptMemoryLimit in bytes (0: no limit); a limit beyond the address space
// stands for the whole of it.
size_t ScriptMemoryLimitBytes();
// ScriptErrorLimit in bytes (0: no limit), as ScriptMemoryLimitBytes.
size_t ScriptErrorLimitBytes();
// ProcessMemoryLimit in bytes (0: no budget): three quarters of the user
// address space when the setting is absent (1.5 GB of a 2 GB process, 3 GB
// of a large-address-aware one on 64-bit Windows); a budget beyond the
// address space stands for the whole of it.
size_t ProcessMemoryLimitBytes();

// The largest PreloadModules value read (bytes, with its terminator) and the
// largest pool; a longer value is ignored, a larger pool is cut to the largest.
const unsigned long PreloadModulesMaxBytes = 4096;
const unsigned long WarmPoolSizeMax = 64;

extern ExtensionSettingsRecord ExtensionSettings;

// Fills ExtensionSettings from the registry; absent or malformed values
// leave their defaults.
void LoadSettings();
