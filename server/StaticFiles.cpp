// Static file responses with Content-Length on persistent connections.
#include "StaticFiles.h"

#include "ContentTypes.h"
#include "HttpDate.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

const size_t sendChunk = 64 * 1024;

struct FileHandle {
    HANDLE h = INVALID_HANDLE_VALUE;
    void Close()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
    }
    ~FileHandle() { Close(); }
};

// Opens a file or a folder and reads its attributes, size and time. Only
// these are asked for, not GetFileInformationByHandle's whole record: that
// also asks for the volume's serial number, which under Wine is a request to
// its mount manager on every call (about half a static response's time).
bool OpenPath(const std::string& path, FileHandle& file, BY_HANDLE_FILE_INFORMATION& info)
{
    file.Close();
    file.h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    FILE_BASIC_INFO basic;
    if (file.h == INVALID_HANDLE_VALUE || !GetFileInformationByHandleEx(file.h, FileBasicInfo, &basic, sizeof basic))
        return false;
    LARGE_INTEGER size = {};
    if (!(basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !GetFileSizeEx(file.h, &size))
        return false;
    info = BY_HANDLE_FILE_INFORMATION{};
    info.dwFileAttributes = basic.FileAttributes;
    info.ftLastWriteTime.dwLowDateTime = basic.LastWriteTime.LowPart;
    info.ftLastWriteTime.dwHighDateTime = static_cast<DWORD>(basic.LastWriteTime.HighPart);
    info.nFileSizeLow = size.LowPart;
    info.nFileSizeHigh = static_cast<DWORD>(size.HighPart);
    return true;
}

ResponseSummary Redirect(Connection& c, const HttpRequest& r, const RequestTarget& t, bool keepAlive)
{
    std::string location = t.rawPath + "/";
    if (!t.query.empty())
        location += "?" + t.query;
    return SendErrorPage(c, 301, keepAlive, r.method == "HEAD", "Location: " + location + "\r\n");
}

} // namespace

ResponseSummary ServeStaticFile(const ServerContext& server, Connection& connection, const HttpRequest& request,
                                const RequestTarget& target, bool keepAlive)
{
    bool headOnly = request.method == "HEAD";
    if (request.method != "GET" && !headOnly)
        return SendErrorPage(connection, 405, keepAlive, false, "Allow: GET, HEAD\r\n");

    std::string path;
    if (!PhysicalPath(server.options.root, target.segments, target.trailingSlash, path))
        return SendErrorPage(connection, 414, false, headOnly); // as the parser's 414 for a long URL
    FileHandle file;
    BY_HANDLE_FILE_INFORMATION info;
    // What is outside the root (through a link) or the server's own is
    // answered as if it were not there.
    if (!OpenPath(path, file, info) || !server.paths.MayServe(file.h))
        return SendErrorPage(connection, 404, keepAlive, headOnly);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (!target.trailingSlash && !target.segments.empty())
            return Redirect(connection, request, target, keepAlive);
        if (path.back() != '\\')
            path += '\\';
        path += "index.html";
        if (!OpenPath(path, file, info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            !server.paths.MayServe(file.h))
            return SendErrorPage(connection, 404, keepAlive, headOnly);
    } else if (target.trailingSlash) {
        return SendErrorPage(connection, 404, keepAlive, headOnly); // "/a.txt/" names no folder
    }

    uint64_t length = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    std::string headers = std::string("Content-Type: ") + ContentTypeFor(path) +
                          "\r\nLast-Modified: " + FormatHttpDate(info.ftLastWriteTime) + "\r\n";
    std::string head = ResponseHead(200, headers, length, keepAlive);
    ResponseSummary summary;
    summary.status = 200;
    summary.keepAlive = keepAlive;
    if (headOnly) {
        summary.keepAlive = connection.SendAll(head.data(), head.size()) && keepAlive;
        return summary;
    }
    // The head goes out with the first piece of the file.
    std::vector<char> buffer(head.size() + static_cast<size_t>(length < sendChunk ? length : sendChunk));
    memcpy(buffer.data(), head.data(), head.size());
    size_t offset = head.size();
    uint64_t left = length;
    for (;;) {
        DWORD want = static_cast<DWORD>(std::min<uint64_t>(left, buffer.size() - offset));
        DWORD got = 0;
        if (want > 0 && (!ReadFile(file.h, buffer.data() + offset, want, &got, nullptr) || got == 0)) {
            summary.keepAlive = false; // the file shrank: the length sent is wrong, so close
            break;
        }
        if (!connection.SendAll(buffer.data(), offset + got)) {
            summary.keepAlive = false;
            break;
        }
        summary.bodyBytes += got;
        left -= got;
        offset = 0;
        if (left == 0)
            break;
    }
    return summary;
}
