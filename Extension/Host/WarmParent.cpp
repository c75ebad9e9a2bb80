// The parent of warm interpreters: one interpreter, parsed once at start-up
// (never run), whose main program loads the modules PreloadModules names.
// Requests' interpreters are cloned from it (WarmPool.cpp).
//
// Warm interpreters are refused, with an event and an error-log entry, when
// a module name is malformed, a module fails to load, a module keeps
// per-interpreter C state that a clone would share with its parent, the
// Perl library cannot clone, or the first clone fails. Requests then get a
// fresh interpreter each, as without the setting; a half-made parent is
// never used.
#include "WarmInterpreters.h"
#include "WarmParts.h"
#include "RunScript.h"

#include "ErrorLog.h"
#include "EventReporter.h"
#include "ExtensionSettings.h"
#include "ModulePath.h"
#include "PerlEntryPoints.h"
#include "ServerLog.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Compiled extensions that keep per-interpreter C state without making a
// copy of their own for a clone: a clone would share it with the parent
// and with every other clone. A module that loads one of them (Safe loads
// Opcode, Filter::Simple loads Filter::Util::Call) is refused with it.
const char* const UnclonableModules[] = {"Opcode", "Filter::Util::Call", "File::DosGlob", "DB_File", "ODBM_File"};

// Where the parent's own messages are logged: the error-log header names the
// setting instead of a script.
const char LogName[] = "PreloadModules";

// A module name as Perl spells a package: words of letters, digits and
// underscores, not starting with a digit, joined by "::".
bool IsModuleName(const std::string& name)
{
    size_t i = 0;
    for (;;) {
        if (i >= name.size() || !(std::isalpha(static_cast<unsigned char>(name[i])) || name[i] == '_'))
            return false;
        while (i < name.size() && (std::isalnum(static_cast<unsigned char>(name[i])) || name[i] == '_'))
            ++i;
        if (i == name.size())
            return true;
        if (name.compare(i, 2, "::") != 0)
            return false;
        i += 2;
    }
}

// The main program of the parent: each module loaded without importing
// anything, then the check for modules that cannot be cloned. It is
// compiled (the modules load at compile time) and never run.
std::string ParentProgram(const std::vector<std::string>& modules)
{
    std::string program;
    for (const std::string& module : modules)
        program += "use " + module + " ();\n";
    program += "BEGIN {\n    my %unclonable = map { $_ => 1 } qw(";
    for (const char* name : UnclonableModules)
        program += std::string(" ") + name;
    program += " );\n"
               "    my @found = grep { $unclonable{$_} } @DynaLoader::dl_modules;\n"
               "    die 'cannot be cloned safely (it keeps per-interpreter state of its own): '"
               " . join(', ', @found) . \"\\n\" if @found;\n"
               "}\n";
    return program;
}

// The parent's host and the argument vector Perl keeps pointing at.
struct Parent {
    Parent()
        : host(nullptr, nullptr)
    {
    }
    RequestHost host; // the parent's own (no request is ever bound)
    std::string program;
    char dashE[3] = "-e";
    char* arguments[4] = {};
    PerlInterpreter* interpreter = nullptr;
};

Parent* parent = nullptr;
std::once_flag started;

void Refuse(const char* reason, const char* detail)
{
    std::string text = std::string("Warm interpreters are not used: ") + reason + "\n";
    if (detail && *detail)
        text += detail;
    ErrorLog::Append(text.c_str(), LogName, -1);
    EventReporter::ReportWarmInterpretersRefused(reason);
    ServerLog::Write(ServerLog::Warn, (std::string("warm interpreters refused: ") + reason +
                                       " Every request gets a fresh interpreter; Tobrin-Err.log says more.")
                                          .c_str());
}

PerlInterpreter* BuildParent(const std::vector<std::string>& modules)
{
    if (!PerlProcessEntryPoints.perl_clone_override || !PerlProcessEntryPoints.perl_parse_clone ||
        !PerlProcessEntryPoints.perl_finish_clone || !PerlProcessEntryPoints.Perl_get_hv ||
        !PerlProcessEntryPoints.Perl_hv_clear || !PerlProcessEntryPoints.Perl_hv_common_key_len ||
        !PerlProcessEntryPoints.Perl_newSVpvn) {
        Refuse("the Perl library cannot clone interpreters.", nullptr);
        return nullptr;
    }
    Parent* made = new Parent;
    RequestHost& host = made->host;
    host.BindRequest(&DiscardingConnection(), nullptr);
    made->program = ParentProgram(modules);
    made->arguments[0] = ModulePath;
    made->arguments[1] = made->dashE;
    made->arguments[2] = &made->program[0];
    if (!host.PerlCreate()) {
        Refuse("the parent interpreter could not be made.", host.ErrorText());
        delete made;
        return nullptr;
    }
    int parsed = host.PerlParse(3, made->arguments, HostEnvironmentEntries);
    if (parsed != 0) {
        const char* text = host.ErrorText();
        bool unclonable = text && std::strstr(text, "cannot be cloned safely");
        Refuse(unclonable ? "a module named in PreloadModules cannot be cloned safely."
                          : "a module named in PreloadModules failed to load.",
               text);
        host.PerlDestroy();
        delete made;
        return nullptr;
    }
    if (host.ErrorText())
        ErrorLog::Append(host.ErrorText(), LogName, -1);
    host.FlushErrors(-1);
    made->interpreter = host.interpreter;
    NoteParentFiles(made->interpreter);

    // The first clone of an interpreter writes into it (method caches of
    // its packages); it is made here, before any clone is made on another
    // thread. Afterwards cloning only reads the parent.
    RequestInterpreter first(RequestInterpreter::Kind::Clone, nullptr, nullptr);
    if (!first.host.PerlCreateClone(made->interpreter)) {
        Refuse("the parent interpreter could not be cloned.", nullptr);
        host.PerlDestroy();
        delete made;
        return nullptr;
    }
    first.host.BindRequest(&DiscardingConnection(), nullptr);
    first.host.PerlDestroy();
    parent = made;
    return made->interpreter;
}

} // namespace

bool SplitModuleNames(const std::string& setting, std::vector<std::string>& modules, std::string& bad)
{
    modules.clear();
    std::string name;
    for (size_t i = 0; i <= setting.size(); ++i) {
        char c = i < setting.size() ? setting[i] : ' ';
        if (c == ' ' || c == ',' || c == '\t' || c == '\r' || c == '\n') {
            if (name.empty())
                continue;
            if (!IsModuleName(name)) {
                bad = name;
                return false;
            }
            modules.push_back(name);
            name.clear();
        } else {
            name += c;
        }
    }
    return true;
}

namespace WarmInterpreters {

void Start()
{
    std::call_once(started, [] {
        std::vector<std::string> modules;
        std::string bad;
        if (!SplitModuleNames(ExtensionSettings.PreloadModules, modules, bad)) {
            Refuse("PreloadModules holds a name that is not a module name.",
                   ("not a module name: " + bad + "\n").c_str());
            return;
        }
        if (modules.empty()) {
            ServerLog::Write(ServerLog::Info, "warm interpreters off (PreloadModules is empty): "
                                              "every request gets a fresh interpreter");
            return;
        }
        if (PerlInterpreter* interpreter = BuildParent(modules)) {
            StartPool(interpreter, ExtensionSettings.WarmPoolSize);
            std::string names;
            for (const std::string& name : modules)
                names += (names.empty() ? "" : " ") + name;
            ServerLog::Write(ServerLog::Info,
                             ("warm interpreters on: " + std::to_string(modules.size()) + " modules preloaded (" +
                              names + "), a pool of " + std::to_string(ExtensionSettings.WarmPoolSize) + " clones")
                                 .c_str());
        }
    });
}

bool Active()
{
    return PoolStarted();
}

PerlInterpreter* Parent()
{
    return parent ? parent->interpreter : nullptr;
}

} // namespace WarmInterpreters
