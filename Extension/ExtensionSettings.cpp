// Reads the four on/off settings from the registry, once, at start-up.
#include "ExtensionSettings.h"

#include "ScopedHandles.h"

ExtensionSettingsRecord ExtensionSettings;

namespace {

const char SettingsKey[] = "SOFTWARE\\Quorvane\\Tobrin";

// A setting is on when its value is a REG_DWORD other than 0 and off when it
// is 0; an absent value, another type or data larger than 4 bytes leaves the
// setting as it is.
void ReadSetting(HKEY key, const char* name, bool& setting)
{
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof data;
    LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    if (status == ERROR_SUCCESS && type == REG_DWORD)
        setting = data != 0;
}

} // namespace

void LoadSettings()
{
    ExtensionSettings = ExtensionSettingsRecord();

    ScopedRegistryKey key;
    if (!key.OpenForReading(HKEY_LOCAL_MACHINE, SettingsKey))
        return;

    ReadSetting(key.Get(), "EnableCGIHeader", ExtensionSettings.EnableCGIHeader);
    ReadSetting(key.Get(), "EnableDebugOutput", ExtensionSettings.EnableDebugOutput);
    ReadSetting(key.Get(), "EnableEventLogMsgs", ExtensionSettings.EnableEventLogMsgs);
    ReadSetting(key.Get(), "EnableImpersonate", ExtensionSettings.EnableImpersonate);
}
