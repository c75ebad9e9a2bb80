// The final-path checks of what the server serves.
#include "ServedPaths.h"

#include <cstring>

namespace {

bool EqualsFolded(const std::string& a, size_t length, const std::string& b)
{
    return length == b.size() && _strnicmp(a.c_str(), b.c_str(), length) == 0;
}

// True when `path` is `folder` or lies below it (letters in any case).
bool IsWithin(const std::string& path, const std::string& folder)
{
    if (folder.empty() || path.size() < folder.size())
        return false;
    if (!EqualsFolded(path, folder.size(), folder))
        return false;
    return path.size() == folder.size() || path[folder.size()] == '\\' || folder.back() == '\\';
}

std::string FinalPathOfPath(const std::string& path)
{
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::string();
    std::string final = FinalPathOf(h);
    CloseHandle(h);
    return final;
}

std::string FolderOf(const std::string& file)
{
    size_t slash = file.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

} // namespace

// Asked in the wide form: under Wine the narrow one asks its server twice
// (for the length, then for the name), and this is asked for every request.
std::string FinalPathOf(HANDLE handle)
{
    wchar_t wide[MAX_PATH * 2];
    DWORD n = GetFinalPathNameByHandleW(handle, wide, MAX_PATH * 2, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0 || n >= MAX_PATH * 2)
        return std::string();
    int size = WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return std::string();
    std::string path(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide, static_cast<int>(n), &path[0], size, nullptr, nullptr);
    if (path.compare(0, 8, "\\\\?\\UNC\\") == 0)
        return "\\" + path.substr(7);
    if (path.compare(0, 4, "\\\\?\\") == 0)
        return path.substr(4);
    return path;
}

bool ServedPaths::Init(const ServerOptions& options, std::string& error)
{
    followLinks = options.followLinks;
    root = FinalPathOfPath(options.root);
    if (root.empty()) {
        error = "--root: cannot resolve " + options.root;
        return false;
    }
    // The server's folder and each extension's, and the lib\ beside each
    // (Perl's modules, which may be a link to a folder elsewhere).
    std::vector<std::string> folders{options.serverFolder, options.serverFolder + "\\lib"};
    for (const ScriptMapping& m : options.maps) {
        folders.push_back(FolderOf(m.dllPath));
        folders.push_back(FolderOf(m.dllPath) + "\\lib");
    }
    for (const std::string& folder : folders) {
        std::string final = FinalPathOfPath(folder);
        if (final.empty())
            continue; // a map whose DLL is missing: reported when it is loaded
        if (IsWithin(root, final) && root.size() == final.size()) {
            error =
                "--root: " + options.root + " holds the server's own files (" + folder + "); serve a folder of its own";
            return false;
        }
        own.push_back(final);
    }
    return true;
}

bool ServedPaths::MayServeFinal(const std::string& final) const
{
    if (final.empty())
        return false;
    bool inRoot = IsWithin(final, root);
    if (!inRoot && !followLinks)
        return false;
    for (const std::string& folder : own) {
        // A root inside an own folder is the site's: what is in it may be
        // served; anything else of that folder never is.
        bool rootInside = IsWithin(root, folder) && root.size() > folder.size();
        if (IsWithin(final, folder) && !(rootInside && inRoot))
            return false;
    }
    return true;
}

bool ServedPaths::MayServe(HANDLE handle) const
{
    return MayServeFinal(FinalPathOf(handle));
}

bool ServedPaths::MayServePath(const std::string& path) const
{
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return true;
    bool may = MayServe(h);
    CloseHandle(h);
    return may;
}
