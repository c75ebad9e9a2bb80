// Loads a build of the module the way a web server does and prints what it
// finds, one fact a line, so that a test can compare them:
//   loaded 1 | loaded 0 <error>
//   settings <EnableCGIHeader> <EnableDebugOutput> <EnableEventLogMsgs> <EnableImpersonate> <ScriptMemoryLimit>
//            <ScriptTimeLimit>
//   warm-settings <WarmPoolSize> [<PreloadModules>]
//   share-settings <ScriptOpenFiles> <ScriptErrorLimit>
//   module-path <path>
//   perl <path of the Perl56.dll in the process>
//   version <hex> <description>
//   pid <process id>
//   perl-after-unload loaded | released
// With "--change <name>=<number>" it then writes that REG_DWORD setting, prints
// "settings-while-loaded ...", unloads, loads again and prints
// "settings-reloaded ...".
//   ModuleProbe <module> [--change <name>=<number>]
#include <windows.h>
#include <httpext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using SettingsExport = void (*)(int*, int*, int*, int*, unsigned long*, unsigned long*);
using WarmSettingsExport = void (*)(char*, unsigned, unsigned long*);
using ShareSettingsExport = void (*)(unsigned long*, unsigned long*);
using ModulePathExport = void (*)(char*, unsigned);
using VersionExport = BOOL(WINAPI*)(HSE_VERSION_INFO*);

// Returns null when the module lacks the export, so callers test the result before calling.
// Nothing checks T against the real function: a changed signature in the module must be changed in
// the aliases above too.
template <typename T>
T Export(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The starting values are printed as they stand when the export is absent, so -1 in the four
// switches shows that nothing was read. The label lets the same line be printed again after a
// change and after a reload.
void PrintSettings(HMODULE module, const char* label)
{
    int cgi = -1, debug = -1, events = -1, impersonate = -1;
    unsigned long memoryLimit = 0, timeLimit = 0;
    if (auto settings = Export<SettingsExport>(module, "TobrinTestSettings"))
        settings(&cgi, &debug, &events, &impersonate, &memoryLimit, &timeLimit);
    std::printf("%s %d %d %d %d %lu %lu\n", label, cgi, debug, events, impersonate, memoryLimit, timeLimit);
}

void PrintWarmSettings(HMODULE module)
{
    char modules[4096] = "";
    unsigned long poolSize = 0;
    if (auto settings = Export<WarmSettingsExport>(module, "TobrinTestWarmSettings"))
        settings(modules, sizeof modules, &poolSize);
    // The separating space is printed only before a non-empty module list, so the line has no
    // trailing blank without one.
    std::printf("warm-settings %lu%s%s\n", poolSize, *modules ? " " : "", modules);
}

void PrintShareSettings(HMODULE module)
{
    unsigned long openFiles = 0, errorLimit = 0;
    if (auto settings = Export<ShareSettingsExport>(module, "TobrinTestShareSettings"))
        settings(&openFiles, &errorLimit);
    std::printf("share-settings %lu %lu\n", openFiles, errorLimit);
}

// GetModuleHandleA takes no reference, so looking does not keep the library loaded and cannot
// distort the check after unloading. The path stays empty when the library is not in the process.
void PrintLoadedPerl()
{
    char path[MAX_PATH] = "";
    if (HMODULE perl = GetModuleHandleA("Perl56.dll"))
        GetModuleFileNameA(perl, path, sizeof path);
    std::printf("perl %s\n", path);
}

// Splits at the first '=': "EnableDebugOutput=1" writes the DWORD 1 under EnableDebugOutput. Text
// that is no number is written as 0. The key is created if it does not exist, and the result is
// false when there is no '=' or the registry refuses.
bool WriteSetting(const char* assignment)
{
    const char* equals = std::strchr(assignment, '=');
    if (!equals)
        return false;
    std::string name(assignment, equals);
    DWORD value = std::strtoul(equals + 1, nullptr, 10);
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quorvane\\Tobrin", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    LONG status = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

} // namespace

// A module that fails to load is a finding, not an error: it is printed and the exit code is still
// 0. Code 2 means wrong arguments and 1 a setting that could not be written.
int main(int argc, char** argv)
{
    if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--change") == 0)) {
        std::fprintf(stderr, "usage: ModuleProbe <module> [--change <name>=<number>]\n");
        return 2;
    }
    const char* modulePath = argv[1];
    HMODULE module = LoadLibraryA(modulePath);
    if (!module) {
        std::printf("loaded 0 %lu\n", GetLastError());
    } else {
        std::printf("loaded 1\n");
        // These facts are read before GetExtensionVersion is called, so they show what loading
        // alone has set up.
        PrintSettings(module, "settings");
        PrintWarmSettings(module);
        PrintShareSettings(module);
        char path[512] = "";
        if (auto pathExport = Export<ModulePathExport>(module, "TobrinTestModulePath"))
            pathExport(path, sizeof path);
        std::printf("module-path %s\n", path);
        PrintLoadedPerl();
        // Zeroed first, so a missing export prints version 0 and an empty description.
        HSE_VERSION_INFO info = {};
        if (auto version = Export<VersionExport>(module, "GetExtensionVersion"))
            version(&info);
        std::printf("version %08lx %s\n", info.dwExtensionVersion, info.lpszExtensionDesc);
        std::printf("pid %lu\n", GetCurrentProcessId());

        if (argc == 4) {
            if (!WriteSetting(argv[3])) {
                std::printf("cannot write %s\n", argv[3]);
                return 1;
            }
            // The order matters: this print comes after the write but before the unload, to show
            // what the running module holds. Freeing the module then drops the probe's reference,
            // so that the next load can go through start-up again.
            PrintSettings(module, "settings-while-loaded");
            FreeLibrary(module);
            module = LoadLibraryA(modulePath);
            PrintSettings(module, "settings-reloaded");
        }
        FreeLibrary(module);
    }
    // Asked after the probe's last reference to the module is gone, so it tells whether the module
    // let go of the Perl library as well.
    std::printf("perl-after-unload %s\n", GetModuleHandleA("Perl56.dll") ? "loaded" : "released");
    std::fflush(stdout);
    return 0;
}
