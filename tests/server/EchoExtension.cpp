// The tests' own ISAPI extension. It answers with what the server gave it,
// driven by its query string (pairs processed in order):
//
//   var=NAME      the server variable NAME, after checking the buffer
//                 contract (NULL buffer, one byte short, exact fit)
//   body=1        reads the body (preload, then ReadClient in pieces of
//                 piece=N bytes) and reports its length and FNV-1a hash
//   map=URL       HSE_REQ_MAP_URL_TO_PATH with a 261-byte buffer
//   token=1       HSE_REQ_GET_IMPERSONATION_TOKEN, and impersonates with it
//   ssf=N         an arbitrary ServerSupportFunction request
//   big=N         writes N more bytes in 64 KB pieces (reports a failed
//                 WriteClient on standard error)
//   sleep=MS      waits before answering
//   pause=MS      after the lines, waits MS and then writes "paused MS"
//   await=PATH    after the lines, waits (up to 60 s) until the file PATH
//                 exists, calling nothing of the server's meanwhile: the
//                 client makes it once it has read the lines
//   drip=N:BYTES:MS  after the lines, N writes of BYTES bytes ('d'), MS
//                 apart (small ones far enough apart are each held output
//                 that the server sends on its own), until one fails; says
//                 "echo: drip write blocked" on standard error once a write
//                 has not returned for 2 s
//   status=N      sets dwHttpStatusCode and returns HSE_STATUS_ERROR
//                 without writing anything
//   header=1|ex   sends the head with HSE_REQ_SEND_RESPONSE_HEADER(_EX);
//   header=lf     writes its own head in one write: bare LF line ends, a
//                 "Connection: keep-alive" header, version HTTP/9.9
//   pending=1     returns HSE_STATUS_PENDING and ends the session from
//                 another thread
//   pending=never returns HSE_STATUS_PENDING and never ends the session;
//                 with late=MS a thread of its own writes "late write" MS
//                 after the return and then ends the session, and reports
//                 both results on standard error ("echo: late ...")
//   pid=1         a line with the serving process's id
//   crash=1       after the lines, writes through a null pointer: the
//                 whole process ends, as by a compiled module's bug
//   starve=N      takes all the address space it can get, makes one
//                 WriteClient of N bytes (first=1: before anything else is
//                 written), gives the space back and writes "starved
//                 write result=R error=E" (on standard error too)
//
// Values are written in hex where they may hold any byte. Every line is
// its own WriteClient call.
#include <winsock2.h>
#include <windows.h>

#include <httpext.h>

#include "HexDigit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Pair {
    std::string name, value;
};

std::string Decode(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && HexDigitValue(s[i + 1]) >= 0 && HexDigitValue(s[i + 2]) >= 0) {
            out += static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i] == '+' ? ' ' : s[i];
        }
    }
    return out;
}

std::vector<Pair> ParseQuery(const char* query)
{
    std::vector<Pair> pairs;
    std::string q = query ? query : "";
    size_t start = 0;
    while (start < q.size()) {
        size_t amp = q.find('&', start);
        if (amp == std::string::npos)
            amp = q.size();
        std::string item = q.substr(start, amp - start);
        size_t eq = item.find('=');
        pairs.push_back({Decode(item.substr(0, eq)), eq == std::string::npos ? "" : Decode(item.substr(eq + 1))});
        start = amp + 1;
    }
    return pairs;
}

std::string ToHex(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

struct Output {
    EXTENSION_CONTROL_BLOCK* ecb;
    bool failed = false;
    void Write(const std::string& text)
    {
        DWORD size = static_cast<DWORD>(text.size());
        if (!failed && !ecb->WriteClient(ecb->ConnID, const_cast<char*>(text.data()), &size, 0))
            failed = true;
    }
    void Line(const std::string& text) { Write(text + "\n"); }
};

std::string Num(unsigned long long n)
{
    return std::to_string(n);
}

// The buffer contract of GetServerVariable, then the value.
std::string VariableLine(EXTENSION_CONTROL_BLOCK* ecb, const std::string& name)
{
    char* n = const_cast<char*>(name.c_str());
    DWORD size = 0;
    SetLastError(0);
    BOOL ok = ecb->GetServerVariable(ecb->ConnID, n, nullptr, &size);
    DWORD error = GetLastError();
    if (!ok && error != ERROR_INSUFFICIENT_BUFFER)
        return "var " + name + " error=" + Num(error);
    if (ok)
        return "var " + name + " contract=bad:null-buffer-accepted";
    DWORD needed = size;
    std::vector<char> buffer(needed + 16, '#');
    size = needed - 1;
    SetLastError(0);
    if (ecb->GetServerVariable(ecb->ConnID, n, buffer.data(), &size) || GetLastError() != ERROR_INSUFFICIENT_BUFFER ||
        size != needed || buffer[0] != '#')
        return "var " + name + " contract=bad:short-buffer size=" + Num(size);
    size = needed;
    if (!ecb->GetServerVariable(ecb->ConnID, n, buffer.data(), &size))
        return "var " + name + " contract=bad:exact-buffer error=" + Num(GetLastError());
    if (size != needed || strlen(buffer.data()) + 1 != needed || buffer[needed] != '#')
        return "var " + name + " contract=bad:exact-size size=" + Num(size) + " needed=" + Num(needed);
    return "var " + name + " contract=ok hex=" + ToHex(std::string(buffer.data(), needed - 1));
}

unsigned Fnv(unsigned hash, const char* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ static_cast<unsigned char>(data[i])) * 16777619u;
    return hash;
}

std::string BodyLine(EXTENSION_CONTROL_BLOCK* ecb, DWORD piece)
{
    unsigned hash = 2166136261u;
    unsigned long long total = ecb->cbAvailable;
    hash = Fnv(hash, reinterpret_cast<const char*>(ecb->lpbData), ecb->cbAvailable);
    std::vector<char> buffer(piece ? piece : 1);
    unsigned reads = 0;
    std::string end = "end";
    while (total < ecb->cbTotalBytes) {
        DWORD size = static_cast<DWORD>(buffer.size());
        if (!ecb->ReadClient(ecb->ConnID, buffer.data(), &size)) {
            end = "error=" + Num(GetLastError());
            break;
        }
        if (size == 0) {
            end = "zero";
            break;
        }
        if (size > buffer.size()) {
            end = "overflow";
            break;
        }
        ++reads;
        hash = Fnv(hash, buffer.data(), size);
        total += size;
    }
    // At the end of the body a read gives 0 bytes.
    DWORD size = static_cast<DWORD>(buffer.size());
    BOOL more = ecb->ReadClient(ecb->ConnID, buffer.data(), &size);
    char hex[16];
    snprintf(hex, sizeof hex, "%08x", hash);
    return "body length=" + Num(total) + " fnv=" + hex + " reads=" + Num(reads) + " " + end +
           " after=" + (more ? Num(size) : "error");
}

std::string MapLine(EXTENSION_CONTROL_BLOCK* ecb, const std::string& url)
{
    char buffer[261];
    snprintf(buffer, sizeof buffer, "%s", url.c_str());
    DWORD size = sizeof buffer, type = 0;
    if (!ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_MAP_URL_TO_PATH, buffer, &size, &type))
        return "map " + ToHex(url) + " error=" + Num(GetLastError());
    return "map " + ToHex(url) + " path=" + ToHex(buffer) + " size=" + Num(size);
}

std::string TokenLine(EXTENSION_CONTROL_BLOCK* ecb)
{
    HANDLE token = nullptr;
    if (!ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_GET_IMPERSONATION_TOKEN, &token, nullptr, nullptr))
        return "token error=" + Num(GetLastError());
    TOKEN_TYPE type = TokenPrimary;
    DWORD length = 0;
    bool impersonationType =
        GetTokenInformation(token, TokenType, &type, sizeof type, &length) && type == TokenImpersonation;
    bool impersonated = ImpersonateLoggedOnUser(token) != 0;
    if (impersonated)
        RevertToSelf();
    return std::string("token ok type=") + (impersonationType ? "impersonation" : "other") +
           " impersonate=" + (impersonated ? "ok" : "failed");
}

std::string SupportLine(EXTENSION_CONTROL_BLOCK* ecb, DWORD request)
{
    char buffer[64] = "";
    DWORD size = sizeof buffer, type = 0;
    SetLastError(0);
    BOOL ok = ecb->ServerSupportFunction(ecb->ConnID, request, buffer, &size, &type);
    return "ssf " + Num(request) + " result=" + Num(ok) + " error=" + Num(ok ? 0 : GetLastError());
}

void SendHead(EXTENSION_CONTROL_BLOCK* ecb, Output& out, const std::string& how)
{
    static char headers[] = "Content-Type: text/plain\r\nX-Echo: head\r\n\r\n";
    if (how == "1") {
        static char status[] = "200 OK";
        DWORD size = sizeof status;
        ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, status, &size,
                                   reinterpret_cast<LPDWORD>(headers));
    } else if (how == "ex") {
        HSE_SEND_HEADER_EX_INFO info{};
        info.pszStatus = "201 Created";
        info.cchStatus = 11;
        info.pszHeader = headers;
        info.cchHeader = static_cast<DWORD>(strlen(headers));
        ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER_EX, &info, nullptr, nullptr);
    } else if (how == "lf") {
        out.Write("HTTP/9.9 200 OK\nConnection: keep-alive\nContent-Type: text/plain\nX-Echo: head\n\nfirst line\n");
    } else {
        // The status line and the headers in separate writes.
        out.Write("HTTP/1.1 200 OK\r\n");
        out.Write("Content-Type: text/plain\r\n");
        out.Write("X-Echo: head\r\n\r\n");
    }
}

void WriteBig(Output& out, unsigned long long count)
{
    std::string piece(64 * 1024, 'x');
    unsigned long long sent = 0;
    while (sent < count) {
        size_t n = count - sent < piece.size() ? static_cast<size_t>(count - sent) : piece.size();
        DWORD size = static_cast<DWORD>(n);
        if (!out.ecb->WriteClient(out.ecb->ConnID, &piece[0], &size, HSE_IO_SYNC)) {
            fprintf(stderr, "echo: WriteClient failed after %llu bytes, error %lu\n", sent, GetLastError());
            fflush(stderr);
            out.failed = true;
            return;
        }
        sent += size;
    }
}

// Reserves every piece of free address space, largest first, down to the
// allocation granularity; ReleaseAll gives it back. The list is static: no
// allocation of its own while the space is gone.
struct Starvation {
    static const int maxPieces = 16384;
    void* pieces[maxPieces];
    int count = 0;

    void TakeAll()
    {
        for (SIZE_T size = 1u << 30; size >= (64u << 10) && count < maxPieces;) {
            void* p = VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
            if (p)
                pieces[count++] = p;
            else
                size /= 2;
        }
    }
    void ReleaseAll()
    {
        while (count > 0)
            VirtualFree(pieces[--count], 0, MEM_RELEASE);
    }
};

std::string StarvedWrite(EXTENSION_CONTROL_BLOCK* ecb, DWORD bytes)
{
    static Starvation starvation;
    std::vector<char> data(bytes, 's');
    starvation.TakeAll();
    DWORD size = bytes;
    BOOL ok = ecb->WriteClient(ecb->ConnID, data.data(), &size, HSE_IO_SYNC);
    DWORD error = ok ? 0 : GetLastError();
    starvation.ReleaseAll();
    std::string line = "starved write result=" + Num(ok) + " error=" + Num(error);
    clearerr(stderr); // another thread's write may have failed meanwhile
    fprintf(stderr, "echo: %s\n", line.c_str());
    fflush(stderr);
    return line;
}

void Drip(Output& out, unsigned long count, unsigned long bytes, unsigned long spacing)
{
    // A watcher reports the first write that blocks (the client reads
    // nothing and the server holds the writer).
    std::atomic<ULONGLONG> writeStarted{0};
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        while (!done) {
            ULONGLONG started = writeStarted;
            if (started && GetTickCount64() - started >= 2000) {
                fprintf(stderr, "echo: drip write blocked\n");
                fflush(stderr);
                return;
            }
            Sleep(50);
        }
    });
    std::string drop(bytes, 'd');
    for (unsigned long i = 0; i < count && !out.failed; ++i) {
        Sleep(spacing);
        writeStarted = GetTickCount64();
        out.Write(drop);
        writeStarted = 0;
    }
    done = true;
    watcher.join();
}

DWORD Serve(EXTENSION_CONTROL_BLOCK* ecb)
{
    std::vector<Pair> query = ParseQuery(ecb->lpszQueryString);
    std::string head = "1";
    head.clear();
    std::vector<std::string> lines;
    unsigned long long big = 0;
    bool pending = false, never = false, crash = false;
    DWORD late = 0;
    DWORD piece = 1000;
    DWORD pause = 0;
    DWORD starve = 0;
    bool starveFirst = false;
    std::string await;
    unsigned long drips = 0, dripBytes = 0, dripMs = 0;
    for (const Pair& p : query) {
        if (p.name == "status") {
            ecb->dwHttpStatusCode = static_cast<DWORD>(atoi(p.value.c_str()));
            return HSE_STATUS_ERROR;
        }
        if (p.name == "piece")
            piece = static_cast<DWORD>(atoi(p.value.c_str()));
        else if (p.name == "var")
            lines.push_back(VariableLine(ecb, p.value));
        else if (p.name == "body")
            lines.push_back(BodyLine(ecb, piece));
        else if (p.name == "map")
            lines.push_back(MapLine(ecb, p.value));
        else if (p.name == "token")
            lines.push_back(TokenLine(ecb));
        else if (p.name == "ssf")
            lines.push_back(SupportLine(ecb, static_cast<DWORD>(atoi(p.value.c_str()))));
        else if (p.name == "big")
            big = strtoull(p.value.c_str(), nullptr, 10);
        else if (p.name == "pause")
            pause = static_cast<DWORD>(atoi(p.value.c_str()));
        else if (p.name == "drip")
            sscanf(p.value.c_str(), "%lu:%lu:%lu", &drips, &dripBytes, &dripMs);
        else if (p.name == "sleep")
            Sleep(static_cast<DWORD>(atoi(p.value.c_str())));
        else if (p.name == "header")
            head = p.value;
        else if (p.name == "pending")
            pending = true, never = p.value == "never";
        else if (p.name == "late")
            late = static_cast<DWORD>(atoi(p.value.c_str()));
        else if (p.name == "pid")
            lines.push_back("pid=" + Num(GetCurrentProcessId()));
        else if (p.name == "crash")
            crash = true;
        else if (p.name == "starve")
            starve = static_cast<DWORD>(atoi(p.value.c_str()));
        else if (p.name == "first")
            starveFirst = true;
        else if (p.name == "await")
            await = p.value;
    }
    if (starve && starveFirst) {
        std::string line = StarvedWrite(ecb, starve);
        Output late{ecb};
        late.Line(line);
        return HSE_STATUS_SUCCESS;
    }
    Output out{ecb};
    SendHead(ecb, out, head);
    out.Line("cbSize=" + Num(ecb->cbSize) + " sizeof=" + Num(sizeof *ecb));
    out.Line("dwVersion=" + Num(ecb->dwVersion));
    out.Line("status=" + Num(ecb->dwHttpStatusCode));
    out.Line("method=" + ToHex(ecb->lpszMethod));
    out.Line("query=" + ToHex(ecb->lpszQueryString));
    out.Line("pathinfo=" + ToHex(ecb->lpszPathInfo));
    out.Line("pathtranslated=" + ToHex(ecb->lpszPathTranslated));
    out.Line("contenttype=" + ToHex(ecb->lpszContentType));
    out.Line("total=" + Num(ecb->cbTotalBytes) + " available=" + Num(ecb->cbAvailable));
    for (const std::string& line : lines)
        out.Line(line);
    if (pause) {
        Sleep(pause);
        out.Line("paused " + Num(pause));
    }
    for (int waited = 0;
         !await.empty() && GetFileAttributesA(await.c_str()) == INVALID_FILE_ATTRIBUTES && waited < 60000; waited += 10)
        Sleep(10);
    if (drips)
        Drip(out, drips, dripBytes, dripMs);
    WriteBig(out, big);
    if (starve)
        out.Line(StarvedWrite(ecb, starve));
    if (crash) {
        volatile int* volatile target = nullptr; // read at run time: a real access violation
        *target = 1;
    }
    if (!pending)
        return out.failed ? HSE_STATUS_ERROR : HSE_STATUS_SUCCESS;
    if (never) {
        if (late) {
            std::thread([ecb, late] {
                Sleep(late);
                char text[] = "late write\n";
                DWORD size = sizeof text - 1;
                BOOL wrote = ecb->WriteClient(ecb->ConnID, text, &size, 0);
                DWORD writeError = wrote ? 0 : GetLastError();
                DWORD status = HSE_STATUS_SUCCESS;
                BOOL ended =
                    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_DONE_WITH_SESSION, &status, nullptr, nullptr);
                DWORD endError = ended ? 0 : GetLastError();
                fprintf(stderr, "echo: late write result=%d error=%lu, done result=%d error=%lu\n", wrote, writeError,
                        ended, endError);
                fflush(stderr);
            }).detach();
        }
        return HSE_STATUS_PENDING;
    }
    std::thread([ecb] {
        Sleep(100);
        Output late{ecb};
        late.Line("pending done");
        DWORD status = HSE_STATUS_SUCCESS;
        ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_DONE_WITH_SESSION, &status, nullptr, nullptr);
    }).detach();
    return HSE_STATUS_PENDING;
}

} // namespace

extern "C" {

__declspec(dllexport) BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* info)
{
    info->dwExtensionVersion = MAKELONG(0, 8);
    snprintf(info->lpszExtensionDesc, sizeof info->lpszExtensionDesc, "Tobrin test echo");
    return TRUE;
}

__declspec(dllexport) DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb)
{
    return Serve(ecb);
}

__declspec(dllexport) BOOL WINAPI TerminateExtension(DWORD flags)
{
    fprintf(stderr, "echo: TerminateExtension(%lu)\n", flags);
    fflush(stderr);
    return TRUE;
}
}
