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

IsapiExtension* ScriptMap::Match(const std::vector<std::string>& segments, size_t& scriptSegment) const {
    for (size_t i = 0; i < segments.size(); ++i) {
        const std::string& name = segments[i];
        for (const Entry& e : entries) {
            if (name.size() >= e.extension.size() &&
                strcasecmp(name.c_str() + name.size() - e.extension.size(), e.extension.c_str()) == 0) {
                scriptSegment = i;
                return e.target;
            }
        }
    }
    return nullptr;
}
