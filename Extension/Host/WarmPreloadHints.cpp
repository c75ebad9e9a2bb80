// The hint for PreloadModules: which modules warm requests keep compiling
// although the parent has not preloaded them. After each clone's run (when
// its destruction comes) the files in its %INC that the parent's lacks are
// counted; modules that more than one request compiled are logged to the
// server's log, most frequent first: first after some requests (so that the
// counts mean something), then again when that list changes, but not more
// often than every few minutes. CGI.pm's escapeHTML, which
// loads HTML::Entities on its first call, is the common case.
#include "WarmParts.h"

#include "PerlEntryPoints.h"
#include "ServerLog.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

const ULONGLONG HintInterval = 5 * 60 * 1000; // milliseconds between two hints at most
const size_t HintedModules = 20;              // the most names a hint gives
const unsigned long KeepCompiling = 2;        // requests that compiled a module before it is named
const unsigned long FirstHintAfter = 10;      // warm requests before the first hint

std::mutex lock;
std::set<std::string> parentFiles;
std::map<std::string, unsigned long> compiled; // module -> requests that compiled it
unsigned long runs = 0;
std::vector<std::string> lastHinted;
ULONGLONG lastHintTick = 0;

// The keys of an interpreter's %INC.
std::vector<std::string> IncludedFiles(PerlInterpreter* interpreter)
{
    std::vector<std::string> files;
    if (!PerlProcessEntryPoints.perl_included_files || !interpreter)
        return files;
    std::string buffer(4096, '\0');
    size_t needed = PerlProcessEntryPoints.perl_included_files(interpreter, &buffer[0], buffer.size());
    if (needed > buffer.size()) {
        buffer.assign(needed, '\0');
        needed = PerlProcessEntryPoints.perl_included_files(interpreter, &buffer[0], buffer.size());
        if (needed > buffer.size())
            return files;
    }
    size_t start = 0;
    for (size_t i = 0; i < needed; ++i) {
        if (buffer[i] == '\n') {
            files.emplace_back(buffer, start, i - start);
            start = i + 1;
        }
    }
    return files;
}

// "HTML/Entities.pm" -> "HTML::Entities"; empty for what is not a module
// found through @INC (a .pl file, a path of its own).
std::string ModuleName(const std::string& file)
{
    if (file.size() < 4 || file.compare(file.size() - 3, 3, ".pm") != 0)
        return std::string();
    std::string name;
    for (size_t i = 0; i + 3 < file.size(); ++i) {
        char c = file[i];
        if (c == '/')
            name += "::";
        else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_')
            name += c;
        else
            return std::string();
    }
    return name;
}

// The modules to name, most frequent first (then by name).
std::vector<std::pair<std::string, unsigned long>> Frequent()
{
    std::vector<std::pair<std::string, unsigned long>> list;
    for (const auto& entry : compiled)
        if (entry.second >= KeepCompiling)
            list.push_back(entry);
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    if (list.size() > HintedModules)
        list.resize(HintedModules);
    return list;
}

} // namespace

void NoteParentFiles(PerlInterpreter* parent)
{
    std::vector<std::string> files = IncludedFiles(parent);
    std::lock_guard<std::mutex> guard(lock);
    parentFiles.insert(files.begin(), files.end());
}

void NoteCompiledModules(PerlInterpreter* clone)
{
    std::vector<std::string> files = IncludedFiles(clone);
    std::string hint;
    {
        std::lock_guard<std::mutex> guard(lock);
        ++runs;
        for (const std::string& file : files) {
            if (parentFiles.count(file))
                continue;
            std::string name = ModuleName(file);
            if (!name.empty())
                ++compiled[name];
        }
        ULONGLONG now = GetTickCount64();
        if (runs < FirstHintAfter || (lastHintTick != 0 && now - lastHintTick < HintInterval))
            return;
        std::vector<std::pair<std::string, unsigned long>> list = Frequent();
        std::vector<std::string> names;
        for (const auto& entry : list)
            names.push_back(entry.first);
        if (names.empty() || names == lastHinted)
            return;
        lastHinted = names;
        lastHintTick = now;
        hint = "warm requests keep compiling modules that are not preloaded (requests that compiled each, of " +
               std::to_string(runs) + " warm requests):";
        for (const auto& entry : list)
            hint += " " + entry.first + " " + std::to_string(entry.second) + ",";
        hint.back() = ';';
        hint += " naming them in PreloadModules compiles them once, in the parent";
    }
    ServerLog::Write(ServerLog::Info, hint.c_str());
}
