// Parses the command line: --name VALUE or --name=VALUE.
#include "ServerOptions.h"

#include "Platform.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The defaults quoted here are plain text: a change to the initialisers in ServerOptions, to
// DefaultWorkerThreads or to DefaultServingProcesses has to be repeated here by hand.
const char usage[] = "usage: tobrin-server.exe [options]\n"
                     "  --bind ADDR              address to listen on (default 127.0.0.1)\n"
                     "  --port N                 TCP port (default 8080; 0 picks a free port)\n"
                     "  --threads N              worker threads of each serving process (default: 4 per\n"
                     "                           processor shared out among the processes, 16 to 64)\n"
                     "  --root DIR               document root (required): a folder that holds the\n"
                     "                           site, not the server's own files\n"
                     "  --follow-links           serve links that lead out of the root (default: 404)\n"
                     "  --map .EXT=PATH          serve *.EXT with the ISAPI extension at PATH;\n"
                     "                           repeatable (default .pl=Tobrin.dll beside the server)\n"
                     "  --cgi .EXT=PROGRAM       run *.EXT as CGI: PROGRAM SCRIPT as a child process\n"
                     "                           per request; repeatable (a .pl CGI map replaces the\n"
                     "                           default .pl extension)\n"
                     "  --max-body BYTES         largest request body, K/M/G suffix allowed (default 30M)\n"
                     "  --timeout SECONDS        idle time before a client is answered 408 (default 30)\n"
                     "  --min-body-rate BYTES    after the time-out, a request body must keep arriving\n"
                     "                           at this rate per second; K/M suffix (default 1K)\n"
                     "  --access-log FILE        Common Log Format access log (default: standard output)\n"
                     "  --max-requests N         shut down cleanly after N requests\n"
                     "  --max-queue N            connections that may wait for a worker; more get 503\n"
                     "                           (default 1024)\n"
                     "  --no-impersonation-token refuse HSE_REQ_GET_IMPERSONATION_TOKEN\n"
                     "  --processes N            serving processes behind the one listening socket,\n"
                     "                           restarted when they die (default: 1 per 2 processors)\n"
                     "  --no-supervisor          serve in this process alone, with no supervisor\n"
                     "  --help                   show this text\n";

// Reads a whole decimal number from 0 to `max`, with one optional K, M or G in either case when
// `allowSuffix` is set. `out` is written only on success.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t& out, bool allowSuffix)
{
    // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge value, so the
    // text must start with a digit.
    if (text.empty() || !isdigit(static_cast<unsigned char>(text[0])))
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an older error would
    // otherwise be taken for one of this call.
    errno = 0;
    char* end = nullptr;
    unsigned long long value = strtoull(text.c_str(), &end, 10);
    if (errno != 0)
        return false;
    uint64_t scale = 1;
    if (allowSuffix && *end) {
        switch (toupper(static_cast<unsigned char>(*end))) {
        case 'K':
            scale = 1024ull;
            break;
        case 'M':
            scale = 1024ull * 1024;
            break;
        case 'G':
            scale = 1024ull * 1024 * 1024;
            break;
        default:
            return false;
        }
        ++end;
    }
    // Anything left over refuses the text, such as the B of "30MB" or a suffix where none is
    // allowed.
    if (*end)
        return false;
    // Dividing the limit avoids an overflow in the product. For --max-body with G, 0xFFFFFFFE / 1G
    // is 3, so "3G" passes and "4G" is refused.
    if (value > max / scale)
        return false;
    out = value * scale;
    return true;
}

// Makes a path absolute against the current directory. It does not check that anything exists
// there: ParseServerOptions does that for the root, and a DLL is tried when it is loaded.
bool FullPath(const std::string& path, std::string& out)
{
    char buffer[MAX_PATH];
    DWORD n = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
    // When the buffer is too small, the call returns the size it needs, not 0, so both results
    // count as failure.
    if (n == 0 || n >= sizeof buffer)
        return false;
    out.assign(buffer, n);
    return true;
}

// The folder of the running program, without a trailing separator, or empty when its path cannot
// be had.
std::string ExeDirectory()
{
    char buffer[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    // A path that does not fit is cut off and the buffer size returned, so a full buffer is
    // treated as a failure.
    if (n == 0 || n >= sizeof buffer)
        return std::string();
    std::string path(buffer, n);
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// A template because ScriptMapping and CgiMapping are unrelated types that share only the
// `extension` member used here.
template <typename Mapping>
bool HasMapFor(const std::vector<Mapping>& maps, const char* extension)
{
    for (const Mapping& m : maps)
        if (_stricmp(m.extension.c_str(), extension) == 0)
            return true;
    return false;
}

// ".EXT=VALUE" with a real extension and a value; false otherwise.
bool SplitMapping(const std::string& text, std::string& extension, std::string& value)
{
    size_t eq = text.find('=');
    // For ".pl=C:\perl\Tobrin.dll" the equals sign is at 3 and the first backslash at 6, so it
    // passes. An index below 2 means a bare dot, and a slash before the equals sign means that the
    // left side is a path and not an extension.
    if (eq == std::string::npos || eq < 2 || text[0] != '.' || eq + 1 == text.size() ||
        text.find_first_of("/\\", 0) < eq)
        return false;
    extension = text.substr(0, eq);
    value = text.substr(eq + 1);
    return true;
}

// Stores one option that takes a value. Each branch checks before it stores, so a refused value
// leaves its field as it was. A repeated option overwrites the earlier value, except --map and
// --cgi, which append.
bool ApplyOption(ServerOptions& o, const std::string& name, const std::string& value, std::string& error)
{
    uint64_t n = 0;
    if (name == "--bind") {
        if (value.empty()) {
            error = "--bind needs an address";
            return false;
        }
        o.bind = value;
    } else if (name == "--port") {
        if (!ParseNumber(value, 65535, n, false)) {
            error = "--port needs a number from 0 to 65535";
            return false;
        }
        o.port = static_cast<int>(n);
    } else if (name == "--threads") {
        // Zero is refused because in ServerOptions it means that no count was given, and
        // ParseServerOptions would replace it with the default. The same holds for --processes.
        if (!ParseNumber(value, 1024, n, false) || n == 0) {
            error = "--threads needs a number from 1 to 1024";
            return false;
        }
        o.threads = static_cast<int>(n);
    } else if (name == "--root") {
        if (!FullPath(value, o.root)) {
            error = "--root: cannot resolve " + value;
            return false;
        }
    } else if (name == "--map") {
        ScriptMapping m;
        std::string path;
        if (!SplitMapping(value, m.extension, path)) {
            error = "--map needs .EXT=PATH, for example .pl=C:\\perl\\Tobrin.dll";
            return false;
        }
        if (!FullPath(path, m.dllPath)) {
            error = "--map: cannot resolve " + path;
            return false;
        }
        o.maps.push_back(m);
    } else if (name == "--cgi") {
        CgiMapping m;
        // Unlike a --map DLL, the program is kept as typed and not made absolute.
        if (!SplitMapping(value, m.extension, m.program)) {
            error = "--cgi needs .EXT=PROGRAM, for example .pl=C:\\perl\\perl.exe";
            return false;
        }
        o.cgi.push_back(m);
    } else if (name == "--max-body") {
        if (!ParseNumber(value, 0xFFFFFFFEull, n, true)) {
            error = "--max-body needs a size below 4G, e.g. 30M";
            return false;
        }
        o.maxBody = n;
    } else if (name == "--timeout") {
        if (!ParseNumber(value, 86400, n, false) || n == 0) {
            error = "--timeout needs seconds from 1 to 86400";
            return false;
        }
        o.timeoutSeconds = static_cast<int>(n);
    } else if (name == "--min-body-rate") {
        if (!ParseNumber(value, 0xFFFFFFFFull, n, true) || n == 0) {
            error = "--min-body-rate needs bytes per second, e.g. 1K";
            return false;
        }
        o.minBodyRate = n;
    } else if (name == "--access-log") {
        if (value.empty()) {
            error = "--access-log needs a file name";
            return false;
        }
        o.accessLog = value;
    } else if (name == "--max-queue") {
        if (!ParseNumber(value, 1000000, n, false) || n == 0) {
            error = "--max-queue needs a number from 1 to 1000000";
            return false;
        }
        o.maxQueue = static_cast<size_t>(n);
    } else if (name == "--max-requests") {
        // A stored 0 stands for no limit, so an explicit 0 is an error rather than a silent way to
        // switch the limit off.
        if (!ParseNumber(value, UINT64_MAX, n, false) || n == 0) {
            error = "--max-requests needs a positive number";
            return false;
        }
        o.maxRequests = n;
    } else if (name == "--processes") {
        if (!ParseNumber(value, 32, n, false) || n == 0) {
            error = "--processes needs a number from 1 to 32";
            return false;
        }
        o.processes = static_cast<int>(n);
    } else if (name == "--serving-process") {
        // The usage text does not list this option. Its value is kept as a string and not
        // interpreted here.
        if (value.empty()) {
            error = "--serving-process needs the handles of its supervisor";
            return false;
        }
        o.servingProcess = value;
    } else {
        error = "unknown option " + name;
        return false;
    }
    return true;
}

} // namespace

const char* ServerUsage()
{
    return usage;
}

int DefaultWorkerThreads(int processors, int processes)
{
    // Counts below 1 are taken as 1, which also keeps the division from failing. With 12
    // processors and 2 processes the result is 48 / 2 = 24; with 8 and 4 it is 32 / 4 = 8, raised
    // to 16 below.
    int threads = 4 * (processors > 0 ? processors : 1) / (processes > 0 ? processes : 1);
    if (threads < 16)
        threads = 16;
    return threads < 64 ? threads : 64;
}

int DefaultServingProcesses(int processors)
{
    // Integer division rounds down: 8 processors give 4 processes, while 3, 2 or 1 give one.
    return processors / 2 > 1 ? processors / 2 : 1;
}

// Applies the arguments from left to right, then checks the root and fills in what was not given.
// After a failure `o` may hold the options read so far, so it should not be used.
bool ParseServerOptions(int argc, char** argv, ServerOptions& o, std::string& error, bool& helpOnly)
{
    helpOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            // Help ends the parsing at once, before the root is required or any default is filled
            // in. The caller must test `helpOnly` before it relies on the options.
            helpOnly = true;
            return true;
        }
        if (arg == "--no-impersonation-token") {
            o.impersonationToken = false;
            continue;
        }
        if (arg == "--no-supervisor") {
            o.supervise = false;
            continue;
        }
        if (arg == "--follow-links") {
            o.followLinks = true;
            continue;
        }
        std::string name = arg, value;
        size_t eq = arg.find('=');
        // Only the first equals sign splits, so "--map=.pl=C:\x.dll" gives the name "--map" and
        // the value ".pl=C:\x.dll", which SplitMapping divides in turn.
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        } else {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            // The next argument is taken as the value whatever it looks like, even when it starts
            // with "--".
            value = argv[++i];
        }
        if (!ApplyOption(o, name, value, error))
            return false;
    }
    // No default: the folder a server happens to be started in may be its
    // own install folder, whose DLLs, modules and error log are no site.
    if (o.root.empty()) {
        error = "--root is required: the folder of the site to serve";
        return false;
    }
    // Trailing separators go, but three characters are kept so that a drive root such as "C:\"
    // does not become "C:", which means the current directory on that drive.
    while (o.root.size() > 3 && (o.root.back() == '\\' || o.root.back() == '/'))
        o.root.pop_back();
    DWORD attributes = GetFileAttributesA(o.root.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = "--root: not a directory: " + o.root;
        return false;
    }
    o.serverFolder = ExeDirectory();
    // A .pl map of either kind suppresses the default one. The default is added with `named`
    // false, so ScriptMap::Load logs a failure to load it and goes on.
    if (!HasMapFor(o.maps, ".pl") && !HasMapFor(o.cgi, ".pl"))
        o.maps.push_back({".pl", o.serverFolder + "\\Tobrin.dll", false});
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    int processors = static_cast<int>(info.dwNumberOfProcessors);
    // The process count must be settled before the threads, which are shared out by it. With 8
    // processors and neither option, 4 processes get 16 threads each; without a supervisor the one
    // process gets 32.
    if (o.processes == 0)
        o.processes = DefaultServingProcesses(processors);
    if (o.threads == 0)
        o.threads = DefaultWorkerThreads(processors, o.supervise ? o.processes : 1);
    return true;
}
