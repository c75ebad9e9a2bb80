// One ISAPI extension DLL: loaded once, GetExtensionVersion called once, its
// HttpExtensionProc called for every request mapped to it, and at shut-down
// TerminateExtension(HSE_TERM_MUST_UNLOAD) where exported, then FreeLibrary.
#pragma once

#include "Platform.h"

#include <httpext.h>
#include <string>

class IsapiExtension {
public:
    explicit IsapiExtension(std::string path);
    ~IsapiExtension();
    IsapiExtension(const IsapiExtension&) = delete;
    IsapiExtension& operator=(const IsapiExtension&) = delete;

    // Loads the DLL and asks its version (logged). On failure the reason is
    // kept (Failure()).
    bool Load();
    void Unload();

    bool Loaded() const { return httpExtensionProc != nullptr; }
    const std::string& Path() const { return path; }
    const std::string& Failure() const { return failure; }

    DWORD CallHttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) const { return httpExtensionProc(ecb); }

private:
    std::string path;
    std::string failure;
    HMODULE module = nullptr;
    PFN_HTTPEXTENSIONPROC httpExtensionProc = nullptr;
    PFN_TERMINATEEXTENSION terminateExtension = nullptr;
};
