// The library's entry point: the loader's attach notification starts the
// extension, the detach notification shuts it down.
#include "ExtensionSettings.h"
#include "StartUpAndShutDown.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        DisableThreadLibraryCalls(module);
        LoadSettings();
        return StartUp(module);
    case DLL_PROCESS_DETACH:
        ShutDown();
        return TRUE;
    default:
        return TRUE;
    }
}
