// The script host's request cycle, measured in one run:
//   cycle   median time of one RunScript for a hello script, the same with
//           "use strict; use warnings;" and a CGI.pm script, beside the bare
//           cycle (perl_alloc_override to perl_free on Perl's default
//           tables, no host) for the hello script, and their ratios to it;
//   script  median time of one RunScript of the script file given; with
//           modules named after the count, in warm interpreters with those
//           modules preloaded (the helpers then stop, once they have
//           destroyed every retired clone);
//   scale   cycles per second with 1, 2, 4 and 8 threads, each running
//           interpreters of its own, for both scripts and the bare cycle
//           (on standard error: standard output goes nowhere meanwhile);
//   memory  the process's private memory and working set after 200 and after
//           2000 cycles;
//   warm    the hello and CGI.pm scripts in fresh interpreters, then with warm
//           interpreters (strict, warnings and CGI preloaded): the request
//           path (RunScript with clones ready, destruction left to the
//           helpers) beside the fresh cycle, as ratios; back-to-back
//           requests per second over 1, 2, 4 and 8 threads, warm and fresh;
//           the process's memory over 10,000 warm CGI.pm requests.
// Usage: ScriptHostBench [cycle|scale|memory|warm|all] [seconds per scaling run]
//        ScriptHostBench script FILE [count [MODULES]]
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <io.h>

#include "ClientConnection.h"
#include "ErrorLog.h"
#include "ModulePath.h"
#include "PerlEntryPoints.h"
#include "ExtensionSettings.h"
#include "RunScript.h"
#include "WarmInterpreters.h"

namespace {

// The server variables of a browser's GET of /hello.pl, as the project's
// server answers them.
const struct {
    const char* name;
    const char* value;
} ServerVariables[] = {
    {"AUTH_TYPE", ""},
    {"CONTENT_LENGTH", "0"},
    {"CONTENT_TYPE", ""},
    {"DOCUMENT_ROOT", "C:\\site"},
    {"GATEWAY_INTERFACE", "CGI/1.1"},
    {"HTTPS", "off"},
    {"PATH_INFO", "/hello.pl"},
    {"PATH_TRANSLATED", "C:\\site\\hello.pl"},
    {"QUERY_STRING", ""},
    {"REMOTE_ADDR", "127.0.0.1"},
    {"REMOTE_HOST", "127.0.0.1"},
    {"REMOTE_PORT", "50123"},
    {"REMOTE_USER", ""},
    {"REQUEST_METHOD", "GET"},
    {"REQUEST_SCHEME", "http"},
    {"REQUEST_URI", "/hello.pl"},
    {"SCRIPT_FILENAME", "C:\\site\\hello.pl"},
    {"SCRIPT_NAME", "/hello.pl"},
    {"SERVER_ADDR", "127.0.0.1"},
    {"SERVER_NAME", "localhost"},
    {"SERVER_PORT", "8080"},
    {"SERVER_PROTOCOL", "HTTP/1.1"},
    {"SERVER_SOFTWARE", "tobrin-server"},
    {"ALL_HTTP", "HTTP_HOST:localhost:8080\nHTTP_USER_AGENT:Mozilla/5.0 (X11; Linux x86_64; rv:115.0)\n"
                 "HTTP_ACCEPT:text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\n"
                 "HTTP_ACCEPT_LANGUAGE:en-GB,en;q=0.5\nHTTP_ACCEPT_ENCODING:gzip, deflate\n"
                 "HTTP_CONNECTION:keep-alive\n"},
};

// Answers a GET's server variables; takes the response and throws it away.
class DiscardingConnection : public ClientConnection {
public:
    int Read(char*, int, DWORD*) override { return 0; }
    int Write(const char*, int count, DWORD*) override { return count; }
    void SendHeaders() override {}
    int Ungetc(int) override { return -1; }
    int GetServerVariable(const char* name, char* buffer, DWORD* size) override
    {
        for (const auto& variable : ServerVariables) {
            if (std::strcmp(variable.name, name) != 0)
                continue;
            DWORD needed = static_cast<DWORD>(std::strlen(variable.value) + 1);
            if (needed > *size) {
                *size = needed;
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            std::memcpy(buffer, variable.value, needed);
            return 1;
        }
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    EXTENSION_CONTROL_BLOCK* GetRequestRecord() override { return nullptr; }
    int WriteDebugText(const char*) override { return 1; }
};

std::string programDirectory;
std::string helloScript, strictScript, cgiScript;

double Now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool Setup()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    programDirectory.assign(path, length);
    programDirectory.erase(programDirectory.find_last_of('\\'));
    HMODULE perl = LoadLibraryA((programDirectory + "\\Perl56.dll").c_str());
    if (!perl || !BindPerlEntryPoints(perl)) {
        std::fprintf(stderr, "cannot load and bind Perl56.dll beside the program\n");
        return false;
    }
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string folder = std::string(temp) + "tobrin-bench-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    std::snprintf(ModulePath, sizeof ModulePath, "%s\\Tobrin.dll", folder.c_str());
    ErrorLog::CreateLock();

    helloScript = folder + "\\hello.pl";
    strictScript = folder + "\\strict.pl";
    cgiScript = folder + "\\cgi.pl";
    FILE* f = std::fopen(helloScript.c_str(), "wb");
    std::fputs("print \"hi\\n\";\n", f);
    std::fclose(f);
    f = std::fopen(strictScript.c_str(), "wb");
    std::fputs("use strict; use warnings;\nprint \"hi\\n\";\n", f);
    std::fclose(f);
    f = std::fopen(cgiScript.c_str(), "wb");
    std::fputs("use strict; use CGI; my $q = CGI->new; print $q->header, \"hi\";\n", f);
    std::fclose(f);
    return true;
}

int HostCycle(const std::string& script)
{
    DiscardingConnection connection;
    return RunScript(&connection, script.c_str());
}

// Perl alone: its default tables, no host, the same exit flags and destruct
// level as the host uses.
int BareCycle(const std::string& script)
{
    PerlInterpreter* perl = PerlEntryPoints.perl_alloc_override(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                nullptr, nullptr, nullptr);
    if (!perl)
        return -1;
    PerlEntryPoints.Perl_set_context(perl);
    PerlEntryPoints.perl_construct(perl);
    *PerlEntryPoints.Perl_Iperl_destruct_level_ptr(perl) = 0;
    *PerlEntryPoints.Perl_Iexit_flags_ptr(perl) |= 1;
    char program[] = "perl";
    std::string path = script;
    char* arguments[] = {program, &path[0], nullptr};
    int result = PerlEntryPoints.perl_parse(perl, nullptr, 2, arguments, _environ);
    if (result == 0)
        result = PerlEntryPoints.perl_run(perl);
    PerlEntryPoints.perl_destruct(perl);
    PerlEntryPoints.perl_free(perl);
    PerlEntryPoints.Perl_set_context(nullptr);
    return result;
}

// The median of `count` cycles, and in `fastest` the fastest one (on a
// loaded machine the fastest shows the cost with the least interference).
double MedianMs(int (*cycle)(const std::string&), const std::string& script, int count, double* fastest = nullptr)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        double start = Now();
        if (cycle(script) != 0) {
            std::fprintf(stderr, "a cycle of %s failed\n", script.c_str());
            std::exit(1);
        }
        times.push_back((Now() - start) * 1000);
    }
    std::sort(times.begin(), times.end());
    if (fastest)
        *fastest = times.front();
    return times[times.size() / 2];
}

void MeasureCycles()
{
    // The bare cycle prints to the process's standard output: send it nowhere.
    int nul = _open("NUL", _O_WRONLY);
    int savedOut = _dup(1);
    HostCycle(helloScript);
    _dup2(nul, 1);
    double fast[4];
    double bare = MedianMs(BareCycle, helloScript, 200, &fast[0]);
    _dup2(savedOut, 1);
    double hello = MedianMs(HostCycle, helloScript, 200, &fast[1]);
    double strict = MedianMs(HostCycle, strictScript, 200, &fast[2]);
    double cgi = MedianMs(HostCycle, cgiScript, 50, &fast[3]);
    std::printf("cycle  bare hello %.2f ms | RunScript hello %.2f ms | RunScript strict+warnings hello %.2f ms | "
                "RunScript CGI.pm %.2f ms (medians)\n",
                bare, hello, strict, cgi);
    std::printf("ratio  to bare hello: RunScript hello x%.2f | strict+warnings hello x%.2f | CGI.pm x%.2f\n",
                hello / bare, strict / bare, cgi / bare);
    std::printf("fast   bare hello %.2f ms | RunScript hello %.2f ms | RunScript strict+warnings hello %.2f ms | "
                "RunScript CGI.pm %.2f ms (fastest cycles)\n",
                fast[0], fast[1], fast[2], fast[3]);
}

void MeasureScript(const std::string& path, int count, const char* modules)
{
    if (modules) {
        ExtensionSettings.PreloadModules = modules;
        WarmInterpreters::Start();
        if (!WarmInterpreters::Active()) {
            std::fprintf(stderr, "warm interpreters did not start (see the error log)\n");
            std::exit(1);
        }
    }
    HostCycle(path);
    double fastest;
    double median = MedianMs(HostCycle, path, count, &fastest);
    if (modules)
        WarmInterpreters::StopHelpers();
    std::printf("script %s: RunScript %.2f ms (median of %d; fastest %.2f ms)%s%s\n", path.c_str(), median, count,
                fastest, modules ? ", warm with " : "", modules ? modules : "");
}

double CyclesPerSecond(int (*cycle)(const std::string&), const std::string& script, int threads, double seconds)
{
    std::atomic<bool> stop(false);
    std::atomic<long> cycles(0);
    std::vector<std::thread> pool;
    double start = Now();
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            while (!stop.load()) {
                cycle(script);
                ++cycles;
            }
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& th : pool)
        th.join();
    return cycles.load() / (Now() - start);
}

void MeasureScaling(double seconds)
{
    HostCycle(helloScript);
    HostCycle(cgiScript);
    // The bare cycles print to the process's standard output: send it nowhere.
    std::fflush(stdout);
    int nul = _open("NUL", _O_WRONLY);
    int savedOut = _dup(1);
    _dup2(nul, 1);
    const struct {
        const char* name;
        int (*cycle)(const std::string&);
        const std::string* script;
    } runs[] = {
        {"hello", HostCycle, &helloScript}, {"CGI.pm", HostCycle, &cgiScript}, {"bare hello", BareCycle, &helloScript}};
    for (const auto& s : runs) {
        double one = 0;
        std::fprintf(stderr, "scale  %-10s", s.name);
        for (int threads : {1, 2, 4, 8}) {
            double rate = CyclesPerSecond(s.cycle, *s.script, threads, seconds);
            if (threads == 1)
                one = rate;
            std::fprintf(stderr, " | %d thr %7.1f/s (x%.2f)", threads, rate, rate / one);
        }
        std::fprintf(stderr, "\n");
    }
    _dup2(savedOut, 1);
}

// The process's committed private memory (under Wine the private-usage
// counter stays 0; the page-file usage is the private data) and its
// working set, in KB.
struct MemoryFigures {
    unsigned long privateKB;
    unsigned long workingSetKB;
};

MemoryFigures Memory()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return {static_cast<unsigned long>(counters.PagefileUsage / 1024),
            static_cast<unsigned long>(counters.WorkingSetSize / 1024)};
}

void MeasureMemory()
{
    const struct {
        const char* name;
        const std::string* script;
    } scripts[] = {{"hello", &helloScript}, {"CGI.pm", &cgiScript}};
    for (const auto& s : scripts) {
        std::printf("memory %-6s", s.name);
        int done = 0;
        for (int mark : {200, 2000}) {
            for (; done < mark; ++done)
                HostCycle(*s.script);
            MemoryFigures figures = Memory();
            std::printf(" | after %4d cycles: private %6lu KB, working set %6lu KB", mark, figures.privateKB,
                        figures.workingSetKB);
            std::fflush(stdout);
        }
        std::printf("\n");
    }
}

// The median of RunScript with the pool full before each request: what a
// request waits for when the helpers keep up.
double WarmRequestPathMs(const std::string& script, int count)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        double deadline = Now() + 2;
        while (
            (WarmInterpreters::ReadyCount() < ExtensionSettings.WarmPoolSize || WarmInterpreters::RetiredCount() > 0) &&
            Now() < deadline)
            Sleep(1);
        double start = Now();
        if (HostCycle(script) != 0) {
            std::fprintf(stderr, "a warm request of %s failed\n", script.c_str());
            std::exit(1);
        }
        times.push_back((Now() - start) * 1000);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void MeasureWarm(double seconds)
{
    HostCycle(helloScript);
    HostCycle(cgiScript);
    double freshHello = MedianMs(HostCycle, helloScript, 100);
    double freshCgi = MedianMs(HostCycle, cgiScript, 30);
    std::fflush(stdout);
    std::vector<double> freshRates;
    for (int threads : {1, 2, 4, 8})
        freshRates.push_back(CyclesPerSecond(HostCycle, cgiScript, threads, seconds));

    ExtensionSettings.PreloadModules = "strict warnings CGI";
    double started = Now();
    WarmInterpreters::Start();
    if (!WarmInterpreters::Active()) {
        std::fprintf(stderr, "warm interpreters did not start (see the error log)\n");
        std::exit(1);
    }
    double startMs = (Now() - started) * 1000;
    double warmHello = WarmRequestPathMs(helloScript, 100);
    double warmCgi = WarmRequestPathMs(cgiScript, 100);
    std::printf("warm   parent (strict, warnings, CGI) made in %.0f ms; pool %lu\n", startMs,
                ExtensionSettings.WarmPoolSize);
    std::printf("warm   hello: fresh cycle %.2f ms, warm request path %.2f ms (x%.2f)\n", freshHello, warmHello,
                warmHello / freshHello);
    std::printf("warm   CGI.pm: fresh cycle %.2f ms, warm request path %.2f ms (x%.3f = 1/%.0f)\n", freshCgi, warmCgi,
                warmCgi / freshCgi, freshCgi / warmCgi);
    std::printf("warm   CGI.pm back to back, requests/s:");
    int n = 0;
    for (int threads : {1, 2, 4, 8}) {
        double rate = CyclesPerSecond(HostCycle, cgiScript, threads, seconds);
        std::printf(" | %d thr warm %.0f fresh %.0f (x%.1f)", threads, rate, freshRates[n], rate / freshRates[n]);
        ++n;
    }
    std::printf("\n");
    std::fflush(stdout);

    MemoryFigures before = Memory();
    std::printf("warm   memory, CGI.pm:");
    int done = 0;
    for (int mark : {1000, 10000}) {
        for (; done < mark; ++done)
            HostCycle(cgiScript);
        MemoryFigures figures = Memory();
        std::printf(" | after %5d: private %6lu KB (%+ld), working set %6lu KB", mark, figures.privateKB,
                    static_cast<long>(figures.privateKB) - static_cast<long>(before.privateKB), figures.workingSetKB);
        std::fflush(stdout);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    std::string what = argc > 1 ? argv[1] : "all";
    double seconds = argc > 2 && what != "script" ? std::atof(argv[2]) : 5;
    if (!Setup())
        return 1;
    if (what == "script" && argc > 2) {
        MeasureScript(argv[2], argc > 3 ? std::atoi(argv[3]) : 100, argc > 4 ? argv[4] : nullptr);
        return 0;
    }
    std::printf("threads available: %u\n", std::thread::hardware_concurrency());
    if (what == "cycle" || what == "all")
        MeasureCycles();
    if (what == "scale" || what == "all")
        MeasureScaling(seconds);
    if (what == "memory" || what == "all")
        MeasureMemory();
    if (what == "warm" || what == "all")
        MeasureWarm(seconds);
    return 0;
}
