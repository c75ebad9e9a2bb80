// Loading and unloading of ISAPI extension DLLs.
#include "IsapiExtension.h"

#include "Log.h"

#include <utility>

namespace {

// An export by its plain name, or by the stdcall-decorated one that a DLL
// built without a .def file carries ("_Name@4").
void* FindExport(HMODULE module, const char* name, int argumentBytes)
{
    FARPROC f = GetProcAddress(module, name);
    // For "HttpExtensionProc" with 4 argument bytes this is "_HttpExtensionProc@4".
    std::string decorated = "_" + std::string(name) + "@" + std::to_string(argumentBytes);
    if (!f)
        f = GetProcAddress(module, decorated.c_str());
    // Skipping the first character tries the decorated name without its underscore,
    // "HttpExtensionProc@4".
    if (!f)
        f = GetProcAddress(module, decorated.c_str() + 1);
    return reinterpret_cast<void*>(f);
}

} // namespace

IsapiExtension::IsapiExtension(std::string p)
    : path(std::move(p))
{
}

IsapiExtension::~IsapiExtension()
{
    Unload();
}

bool IsapiExtension::Load()
{
    char text[512];
    // The DLL's own folder is searched for the DLLs it imports.
    module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        failure = std::string("cannot load: ") + ErrorText(GetLastError(), text, sizeof text);
        return false;
    }
    auto getVersion = reinterpret_cast<PFN_GETEXTENSIONVERSION>(FindExport(module, "GetExtensionVersion", 4));
    auto proc = reinterpret_cast<PFN_HTTPEXTENSIONPROC>(FindExport(module, "HttpExtensionProc", 4));
    terminateExtension = reinterpret_cast<PFN_TERMINATEEXTENSION>(FindExport(module, "TerminateExtension", 4));
    // TerminateExtension is optional, so a null pointer for it does not fail the load.
    if (!getVersion || !proc) {
        failure = "not an ISAPI extension (GetExtensionVersion or HttpExtensionProc is not exported)";
    } else {
        HSE_VERSION_INFO info{};
        if (!getVersion(&info)) {
            failure = "GetExtensionVersion answered FALSE";
        } else {
            // The extension filled this array, so it is ended here before being logged as a
            // string.
            info.lpszExtensionDesc[sizeof info.lpszExtensionDesc - 1] = 0;
            LogInfo("extension %s loaded: \"%s\", version %u.%u", path.c_str(), info.lpszExtensionDesc,
                    HIWORD(info.dwExtensionVersion), LOWORD(info.dwExtensionVersion));
            // Set only once the version call has succeeded, because Loaded() goes by this pointer.
            httpExtensionProc = proc;
            return true;
        }
    }
    // Both failures above end here; with `module` null again, a later Unload() returns at once.
    FreeLibrary(module);
    module = nullptr;
    terminateExtension = nullptr;
    return false;
}

void IsapiExtension::Unload()
{
    if (!module)
        return;
    // Must come before FreeLibrary, since the function's code lies in the DLL.
    if (terminateExtension)
        terminateExtension(HSE_TERM_MUST_UNLOAD);
    FreeLibrary(module);
    // Clearing the pointers makes a second Unload(), such as the destructor's after an explicit
    // one, do nothing. CallHttpExtensionProc does not check its pointer, so it must not be called
    // from here on.
    module = nullptr;
    httpExtensionProc = nullptr;
    terminateExtension = nullptr;
}
