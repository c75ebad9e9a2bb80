// The script maps: file-name extensions to ISAPI extension DLLs.
#pragma once

#include "IsapiExtension.h"
#include "ServerOptions.h"

#include <memory>
#include <string>
#include <vector>

// True when the file name `name` ends in `extension` (letters in any case).
bool NameHasExtension(const std::string& name, const std::string& extension);

class ScriptMap {
public:
    // Loads each distinct DLL once. A DLL that a --map names and that
    // cannot be loaded fails the load (false, with the reason in `error`);
    // the default map's failure is logged, and its URLs answer 500.
    bool Load(const std::vector<ScriptMapping>& mappings, std::string& error);
    // Calls TerminateExtension and frees every DLL.
    void Unload();

    // The extension for the first segment whose name ends in a mapped
    // extension (letters in any case), with that segment's index; or null.
    IsapiExtension* Match(const std::vector<std::string>& segments, size_t& scriptSegment) const;

private:
    struct Entry {
        std::string extension;
        IsapiExtension* target;
    };
    std::vector<Entry> entries;
    std::vector<std::unique_ptr<IsapiExtension>> extensions;
};
