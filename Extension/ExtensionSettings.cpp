// Reads the settings from the registry, once, at start-up.
#include "ExtensionSettings.h"

#include "ScopedHandles.h"

#include <cstdint>

ExtensionSettingsRecord ExtensionSettings;

namespace {

const char SettingsKey[] = "SOFTWARE\\Quorvane\\Tobrin";

const size_t BytesPerMegabyte = 1024 * 1024;

// Answers the value when it is a REG_DWORD; an absent value, another type or
// data larger than 4 bytes answers false.
bool ReadDword(HKEY key, const char* name, DWORD& value)
{
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof data;
    LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    if (status != ERROR_SUCCESS || type != REG_DWORD)
        return false;
    value = data;
    return true;
}

// A switch is on when its value is a REG_DWORD other than 0 and off when it
// is 0; anything else leaves it as it is.
void ReadSetting(HKEY key, const char* name, bool& setting)
{
    DWORD data = 0;
    if (ReadDword(key, name, data))
        setting = data != 0;
}

// A number is taken as it is from a REG_DWORD; anything else leaves it.
void ReadSetting(HKEY key, const char* name, unsigned long& setting)
{
    DWORD data = 0;
    if (ReadDword(key, name, data))
        setting = data;
}

// A REG_SZ text that fits PreloadModulesMaxBytes; anything else leaves
// `setting` as it is.
void ReadText(HKEY key, const char* name, std::string& setting)
{
    DWORD type = 0;
    char data[PreloadModulesMaxBytes];
    DWORD size = sizeof data;
    LONG status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return;
    // The stored text need not end with its terminator.
    size_t length = size;
    while (length > 0 && data[length - 1] == '\0')
        --length;
    setting.assign(data, length);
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
    ReadSetting(key.Get(), "ScriptMemoryLimit", ExtensionSettings.ScriptMemoryLimit);
    ReadSetting(key.Get(), "ScriptTimeLimit", ExtensionSettings.ScriptTimeLimit);
    ReadSetting(key.Get(), "ScriptOpenFiles", ExtensionSettings.ScriptOpenFiles);
    ReadSetting(key.Get(), "ScriptErrorLimit", ExtensionSettings.ScriptErrorLimit);
    ReadSetting(key.Get(), "ProcessMemoryLimit", ExtensionSettings.ProcessMemoryLimit);
    ReadText(key.Get(), "PreloadModules", ExtensionSettings.PreloadModules);
    ReadSetting(key.Get(), "WarmPoolSize", ExtensionSettings.WarmPoolSize);
    if (ExtensionSettings.WarmPoolSize > WarmPoolSizeMax)
        ExtensionSettings.WarmPoolSize = WarmPoolSizeMax;
}

size_t ProcessMemoryLimitBytes()
{
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof status;
    unsigned long long space = GlobalMemoryStatusEx(&status) ? status.ullTotalVirtual : 0x80000000ULL;
    unsigned long long bytes =
        ExtensionSettings.ProcessMemoryLimit == ProcessMemoryLimitFromAddressSpace
            ? space / 4 * 3
            : static_cast<unsigned long long>(ExtensionSettings.ProcessMemoryLimit) * BytesPerMegabyte;
    if (bytes > space)
        bytes = space;
    return bytes > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(bytes);
}

namespace {

size_t MegabytesAsBytes(unsigned long megabytes)
{
    if (megabytes > SIZE_MAX / BytesPerMegabyte)
        return SIZE_MAX;
    return megabytes * BytesPerMegabyte;
}

} // namespace

size_t ScriptMemoryLimitBytes()
{
    return MegabytesAsBytes(ExtensionSettings.ScriptMemoryLimit);
}

size_t ScriptErrorLimitBytes()
{
    return MegabytesAsBytes(ExtensionSettings.ScriptErrorLimit);
}
