// Script-map lookup by file-name extension.
#include "ScriptMap.h"

#include "Log.h"

#include <strings.h>

bool ScriptMap::Load(const std::vector<ScriptMapping>& mappings, std::string& error)
{
    for (const ScriptMapping& m : mappings) {
        IsapiExtension* target = nullptr;
        // Paths are compared as text without regard to case, so several extensions mapped to one
        // DLL share a single IsapiExtension and its Load runs once.
        for (const auto& e : extensions)
            if (strcasecmp(e->Path().c_str(), m.dllPath.c_str()) == 0)
                target = e.get();
        if (!target) {
            extensions.push_back(std::make_unique<IsapiExtension>(m.dllPath));
            target = extensions.back().get();
            target->Load();
        }
        if (!target->Loaded()) {
            // A map the server was told to serve is never answered 500 for
            // every request instead.
            if (m.named) {
                error = "--map " + m.extension + "=" + m.dllPath + ": " + target->Failure();
                return false;
            }
            // The entry is still added below, so Match keeps finding the unloaded extension for
            // these URLs instead of reporting no map.
            LogWarn("extension %s: %s; its URLs (*%s) answer 500", m.dllPath.c_str(), target->Failure().c_str(),
                    m.extension.c_str());
        }
        // The raw pointer stays good as `extensions` grows, because the vector moves its
        // unique_ptrs and not the objects they own.
        entries.push_back({m.extension, target});
    }
    return true;
}

void ScriptMap::Unload()
{
    for (auto& e : extensions)
        e->Unload();
}

bool NameHasExtension(const std::string& name, const std::string& extension)
{
    // The size test must come first, or the pointer would start before the name.
    return name.size() >= extension.size() &&
           strcasecmp(name.c_str() + name.size() - extension.size(), extension.c_str()) == 0;
}

IsapiExtension* ScriptMap::Match(const std::vector<std::string>& segments, size_t& scriptSegment) const
{
    // Segments are the outer loop, so the leftmost matching segment wins whatever the order of the
    // maps. `scriptSegment` is left untouched when nothing matches.
    for (size_t i = 0; i < segments.size(); ++i)
        for (const Entry& e : entries)
            if (NameHasExtension(segments[i], e.extension)) {
                scriptSegment = i;
                return e.target;
            }
    return nullptr;
}
