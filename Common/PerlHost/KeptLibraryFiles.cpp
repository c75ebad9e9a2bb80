// Perl's library files kept open between the requests that read them (see
// KeptLibraryFiles.h).
#include "KeptLibraryFiles.h"

#include "PerlEntryPoints.h"
#include "SlimLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace KeptLibraryFiles {
namespace {

const size_t MostPerFile = 8;
const size_t MostInAll = 256;
const DWORD SweepEveryMs = 2000;

struct Waiting {
    int fd;
    DWORD since; // GetTickCount when it was kept
};

struct InUse {
    std::string file;
    HANDLE handle;
    WIN32_FILE_ATTRIBUTE_DATA opened;
};

struct State {
    SlimMutex lock;
    // Waiting descriptors by file (the folded full path), the last kept last.
    std::map<std::string, std::vector<Waiting>> waiting;
    size_t waitingCount = 0;
    // The descriptors Open answered that are in use: their file, their
    // handle and what the file was when it was opened.
    std::map<int, InUse> inUse;
    // Closes what waited too long, every SweepEveryMs while anything waits
    // (also when no request comes to close it).
    PTP_TIMER sweeper = nullptr;
    bool sweeping = false;
    // After CloseAll nothing is kept (the module is going).
    bool closed = false;
};

State& Kept()
{
    static State* state = new State; // never destroyed: used until the process ends
    return *state;
}

// Lower case and backslashes: one name for one path however Perl wrote it
// (@INC's entry, then "/", then the module's own name).
std::string Folded(const char* path)
{
    std::string folded(path);
    for (char& c : folded) {
        if (c == '/')
            c = '\\';
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

// lib\ and site\lib\ beside the loaded Perl56.dll, folded; empty when
// unknown.
const std::vector<std::string>& LibraryFolders()
{
    static const std::vector<std::string> folders = [] {
        std::vector<std::string> found;
        HMODULE perl = nullptr;
        if (!PerlEntryPoints.perl_construct ||
            !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                reinterpret_cast<LPCSTR>(PerlEntryPoints.perl_construct), &perl))
            return found;
        char path[MAX_PATH + 1];
        DWORD length = GetModuleFileNameA(perl, path, sizeof path);
        if (length == 0 || length >= sizeof path)
            return found;
        std::string folder = Folded(path);
        size_t slash = folder.find_last_of('\\');
        if (slash == std::string::npos)
            return found;
        folder.resize(slash + 1);
        if (folder.compare(0, 4, "\\\\?\\") == 0)
            folder.erase(0, 4);
        found.push_back(folder + "lib\\");
        found.push_back(folder + "site\\lib\\");
        return found;
    }();
    return folders;
}

bool EndsWith(const std::string& text, const char* end)
{
    size_t length = std::strlen(end);
    return text.size() > length && text.compare(text.size() - length, length, end) == 0;
}

// A file in Perl's library folders, or a Perl file anywhere (a script, the
// modules of an application's own folder), named by its full path.
bool Keepable(const std::string& folded)
{
    // A full path only (a drive's), and nothing that climbs out again.
    if (folded.size() < 3 || folded[1] != ':' || folded[2] != '\\' || folded.find("\\..") != std::string::npos)
        return false;
    if (EndsWith(folded, ".pm") || EndsWith(folded, ".pl"))
        return true;
    for (const std::string& folder : LibraryFolders())
        if (folded.size() > folder.size() && folded.compare(0, folder.size(), folder) == 0)
            return true;
    return false;
}

// Whether the kept descriptor `fd` still reads the file the path names now.
bool StillTheFile(int fd, const WIN32_FILE_ATTRIBUTE_DATA& now)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    FILE_BASIC_INFO basic;
    LARGE_INTEGER size;
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileSizeEx(handle, &size))
        return false;
    return basic.LastWriteTime.LowPart == now.ftLastWriteTime.dwLowDateTime &&
           static_cast<DWORD>(basic.LastWriteTime.HighPart) == now.ftLastWriteTime.dwHighDateTime &&
           basic.CreationTime.LowPart == now.ftCreationTime.dwLowDateTime &&
           static_cast<DWORD>(basic.CreationTime.HighPart) == now.ftCreationTime.dwHighDateTime &&
           size.LowPart == now.nFileSizeLow && static_cast<DWORD>(size.HighPart) == now.nFileSizeHigh;
}

// Takes out the descriptors that waited longer than IdleSeconds (to be
// closed by the caller, outside the lock).
void SweepLocked(State& state, DWORD now, std::vector<int>& closing)
{
    for (auto file = state.waiting.begin(); file != state.waiting.end();) {
        std::vector<Waiting>& list = file->second;
        for (size_t i = 0; i < list.size();) {
            if (now - list[i].since > IdleSeconds * 1000) {
                closing.push_back(list[i].fd);
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                --state.waitingCount;
            } else {
                ++i;
            }
        }
        file = list.empty() ? state.waiting.erase(file) : std::next(file);
    }
}

void CALLBACK Sweep(PTP_CALLBACK_INSTANCE, void*, PTP_TIMER timer)
{
    State& state = Kept();
    std::vector<int> closing;
    {
        std::lock_guard<SlimMutex> hold(state.lock);
        SweepLocked(state, GetTickCount(), closing);
        if (state.waitingCount == 0 && state.sweeping) {
            SetThreadpoolTimer(timer, nullptr, 0, 0);
            state.sweeping = false;
        }
    }
    for (int fd : closing)
        _close(fd);
}

// Under the lock, with something waiting: the sweeps run.
void SweepLaterLocked(State& state)
{
    if (state.sweeping)
        return;
    if (!state.sweeper)
        state.sweeper = CreateThreadpoolTimer(Sweep, nullptr, nullptr);
    if (!state.sweeper)
        return;
    ULARGE_INTEGER due;
    due.QuadPart = static_cast<ULONGLONG>(-static_cast<LONGLONG>(SweepEveryMs) * 10000);
    FILETIME dueTime;
    dueTime.dwLowDateTime = due.LowPart;
    dueTime.dwHighDateTime = due.HighPart;
    SetThreadpoolTimer(state.sweeper, &dueTime, SweepEveryMs, 1000);
    state.sweeping = true;
}

// A kept descriptor of `file` still reading what the path names, at its
// start; -1 when there is none. Those found stale are closed.
int TakeWaiting(const std::string& file, const WIN32_FILE_ATTRIBUTE_DATA& now)
{
    State& state = Kept();
    std::vector<int> stale;
    int taken = -1;
    {
        std::lock_guard<SlimMutex> hold(state.lock);
        auto found = state.waiting.find(file);
        while (found != state.waiting.end() && !found->second.empty()) {
            int fd = found->second.back().fd;
            found->second.pop_back();
            --state.waitingCount;
            if (StillTheFile(fd, now)) {
                taken = fd;
                state.inUse[fd] = InUse{file, reinterpret_cast<HANDLE>(_get_osfhandle(fd)), now};
                break;
            }
            stale.push_back(fd);
        }
        if (found != state.waiting.end() && found->second.empty())
            state.waiting.erase(found);
    }
    for (int fd : stale)
        _close(fd);
    if (taken != -1 && _lseek(taken, 0, SEEK_SET) != 0) {
        Forget(taken);
        _close(taken);
        taken = -1;
    }
    return taken;
}

} // namespace

bool Open(const char* path, int flags, int& fd)
{
    if (!path || (flags & ~(_O_BINARY | _O_NOINHERIT)) != _O_RDONLY || !(flags & _O_BINARY))
        return false;
    std::string file = Folded(path);
    if (!Keepable(file))
        return false;
    WIN32_FILE_ATTRIBUTE_DATA now;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &now)) {
        DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            return false;
        // As the C runtime's open answers it: Perl's search of @INC goes on.
        errno = ENOENT;
        fd = -1;
        return true;
    }
    if (now.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return false;
    fd = TakeWaiting(file, now);
    if (fd != -1)
        return true;
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd == -1) {
        CloseHandle(handle);
        return false;
    }
    State& state = Kept();
    std::lock_guard<SlimMutex> hold(state.lock);
    state.inUse[fd] = InUse{file, handle, now};
    return true;
}

bool Keep(int fd)
{
    State& state = Kept();
    bool kept = false;
    {
        std::lock_guard<SlimMutex> hold(state.lock);
        auto found = state.inUse.find(fd);
        if (found == state.inUse.end())
            return false;
        if (state.closed) {
            state.inUse.erase(found);
            return false;
        }
        // Still the descriptor Open answered, reading the file it opened
        // (not a number the runtime gave again after a close this did not
        // see).
        const InUse& use = found->second;
        bool same = reinterpret_cast<HANDLE>(_get_osfhandle(fd)) == use.handle && StillTheFile(fd, use.opened);
        DWORD now = GetTickCount();
        if (same) {
            std::vector<Waiting>& list = state.waiting[use.file];
            if (list.size() < MostPerFile && state.waitingCount < MostInAll) {
                // Binary again, whatever the script made it.
                _setmode(fd, _O_BINARY);
                list.push_back(Waiting{fd, now});
                ++state.waitingCount;
                kept = true;
                SweepLaterLocked(state);
            } else if (list.empty()) {
                state.waiting.erase(use.file);
            }
        }
        state.inUse.erase(found);
    }
    return kept;
}

void Forget(int fd)
{
    State& state = Kept();
    std::lock_guard<SlimMutex> hold(state.lock);
    state.inUse.erase(fd);
}

void CloseAll()
{
    State& state = Kept();
    PTP_TIMER sweeper;
    {
        std::lock_guard<SlimMutex> hold(state.lock);
        sweeper = state.sweeper;
        state.sweeper = nullptr;
        state.sweeping = false;
        state.closed = true;
    }
    if (sweeper) {
        SetThreadpoolTimer(sweeper, nullptr, 0, 0);
        WaitForThreadpoolTimerCallbacks(sweeper, TRUE);
        CloseThreadpoolTimer(sweeper);
    }
    std::vector<int> closing;
    {
        std::lock_guard<SlimMutex> hold(state.lock);
        for (auto& file : state.waiting)
            for (const Waiting& w : file.second)
                closing.push_back(w.fd);
        state.waiting.clear();
        state.waitingCount = 0;
    }
    for (int fd : closing)
        _close(fd);
}

} // namespace KeptLibraryFiles
