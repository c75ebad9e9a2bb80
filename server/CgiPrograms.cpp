// CGI-map lookup by file-name extension.
#include "CgiPrograms.h"

#include "Log.h"
#include "Platform.h"
#include "ScriptMap.h"

// Fills a table of extensions and program paths that Match then scans in order; Match returns
// pointers into that table, so Resolve, which appends to it, must finish before lookups begin.
void CgiPrograms::Resolve(const std::vector<CgiMapping>& mappings)
{
    for (CgiMapping m : mappings) {
        char found[MAX_PATH];
        DWORD n = m.program.find_first_of("\\/:") == std::string::npos
                      ? SearchPathA(nullptr, m.program.c_str(), ".exe", sizeof found, found, nullptr)
                      : GetFullPathNameA(m.program.c_str(), sizeof found, found, nullptr);
        // Both calls return the needed size when the buffer is too small, hence the upper bound;
        // GetFullPathNameA doesn't check that the file exists, so the attributes do.
        if (n == 0 || n >= sizeof found || GetFileAttributesA(found) == INVALID_FILE_ATTRIBUTES) {
            LogWarn("cgi %s: program %s not found; its URLs answer 500", m.extension.c_str(), m.program.c_str());
            m.program.clear();
        } else {
            m.program.assign(found, n);
            LogInfo("cgi %s: %s", m.extension.c_str(), m.program.c_str());
        }
        entries.push_back(m);
    }
}

const std::string* CgiPrograms::Match(const std::vector<std::string>& segments, size_t& scriptSegment) const
{
    // Segments are the outer loop, so with .php and .cgi mapped, a.php/b.cgi gives segment 0
    // whatever the mapping order.
    for (size_t i = 0; i < segments.size(); ++i)
        for (const CgiMapping& e : entries)
            if (NameHasExtension(segments[i], e.extension)) {
                scriptSegment = i;
                // May point to an empty string, which ServeCgi tells apart from null.
                return &e.program;
            }
    return nullptr;
}
