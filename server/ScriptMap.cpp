// Script-map lookup by file-name extension.
#include "ScriptMap.h"

#include <strings.h>

void ScriptMap::Load(const std::vector<ScriptMapping>& mappings) {
    for (const ScriptMapping& m : mappings) {
        IsapiExtension* target = nullptr;
        for (const auto& e : extensions)
            if (strcasecmp(e->Path().c_str(), m.dllPath.c_str()) == 0) target = e.get();
        if (!target) {
            extensions.push_back(std::make_unique<IsapiExtension>(m.dllPath));
            target = extensions.back().get();
            target->Load();
        }
        entries.push_back({m.extension, target});
    }
}

void ScriptMap::Unload() {
    for (auto& e : extensions) e->Unload();
}

bool NameHasExtension(const std::string& name, const std::string& extension) {
    return name.size() >= extension.size() &&
           strcasecmp(name.c_str() + name.size() - extension.size(), extension.c_str()) == 0;
}

IsapiExtension* ScriptMap::Match(const std::vector<std::string>& segments, size_t& scriptSegment) const {
    for (size_t i = 0; i < segments.size(); ++i)
        for (const Entry& e : entries)
            if (NameHasExtension(segments[i], e.extension)) {
                scriptSegment = i;
                return e.target;
            }
    return nullptr;
}
