// The extension's four on/off settings, read once at start-up from
// HKEY_LOCAL_MACHINE\SOFTWARE\Quorvane\Tobrin and read-only afterwards.
#pragma once

struct ExtensionSettingsRecord {
    bool EnableCGIHeader = true;
    bool EnableDebugOutput = false;
    bool EnableEventLogMsgs = false;
    bool EnableImpersonate = false;
};

extern ExtensionSettingsRecord ExtensionSettings;

// Fills ExtensionSettings from the registry; absent or malformed values
// leave their defaults.
void LoadSettings();
