// Spooling a request body to memory and a temporary file.
#include "BodySpool.h"

#include "Log.h"

#include <cstring>
#include <vector>

namespace {

const size_t readPiece = 64 * 1024;

// A new temporary file, deleted when its last handle closes; null when none
// can be made.
HANDLE CreateSpoolFile()
{
    char folder[MAX_PATH], name[MAX_PATH];
    DWORD n = GetTempPathA(sizeof folder, folder);
    // Passing 0 as the number makes the call pick an unused name and create an empty file under
    // it, which the CreateFileA below then reopens.
    if (n == 0 || n >= sizeof folder || GetTempFileNameA(folder, "tbs", 0, name) == 0)
        return nullptr;
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // The delete-on-close flag never took effect, so the empty file made with the name has to
        // be removed by hand.
        DeleteFileA(name);
        return nullptr;
    }
    return h;
}

bool WriteAll(HANDLE file, const char* data, size_t count)
{
    while (count > 0) {
        DWORD wrote = 0;
        // A write may take fewer bytes than asked, hence the loop; one that takes none counts as
        // failure, or the loop would never end.
        if (!WriteFile(file, data, static_cast<DWORD>(count), &wrote, nullptr) || wrote == 0)
            return false;
        data += wrote;
        count -= wrote;
    }
    return true;
}

} // namespace

BodySpool::~BodySpool()
{
    if (file)
        CloseHandle(file);
}

bool BodySpool::Write(const char* data, size_t count)
{
    // With 60000 bytes held, a piece of 5536 still fits the 65536 limit, while 5537 moves
    // everything to the file. Once the file exists, even a small piece goes there, which keeps the
    // bytes in order.
    if (!file && memory.size() + count <= spoolMemoryBytes) {
        memory.append(data, count);
    } else {
        if (!file) {
            // Past the memory share: what was held goes first to the file.
            file = CreateSpoolFile();
            if (!file || !WriteAll(file, memory.data(), memory.size()))
                return false;
            // Swapping with a temporary gives the buffer back, where clear() could keep its
            // capacity.
            std::string().swap(memory);
        }
        if (!WriteAll(file, data, count))
            return false;
    }
    size += count;
    return true;
}

int BodySpool::Fill(RequestBody& body, bool& clientGone)
{
    clientGone = false;
    std::vector<char> piece(readPiece);
    for (;;) {
        int n = body.Read(piece.data(), piece.size());
        if (n == 0)
            break;
        if (n < 0) {
            // A status of 0 here means the client left, so a caller must look at clientGone before
            // taking a 0 from this method as success.
            clientGone = body.FailStatus() == 0;
            return body.FailStatus();
        }
        if (!Write(piece.data(), static_cast<size_t>(n))) {
            char text[256];
            LogError("cannot keep a request body of %llu bytes in a temporary file: %s",
                     static_cast<unsigned long long>(size + n), ErrorText(GetLastError(), text, sizeof text));
            return 500;
        }
    }
    // Writing left the file position at the end; both Read and a user of File() start from
    // wherever the handle stands.
    if (file && SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return 500;
    return 0;
}

int BodySpool::Read(char* destination, size_t count)
{
    // The count is returned as an int, with -1 kept for failure, so one read is capped at the
    // largest int.
    if (count > 0x7fffffff)
        count = 0x7fffffff;
    if (!file) {
        size_t left = memory.size() - static_cast<size_t>(readAt);
        size_t n = count < left ? count : left;
        memcpy(destination, memory.data() + readAt, n);
        readAt += n;
        return static_cast<int>(n);
    }
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with a count of 0, which becomes the end marker the
    // caller expects.
    if (!ReadFile(file, destination, static_cast<DWORD>(count), &got, nullptr))
        return -1;
    readAt += got;
    return static_cast<int>(got);
}
