/*
 * Gives each test a scratch folder of its own and simple whole-file helpers. A TestDirectory
 * claims an unused folder name when constructed, hands out paths inside it through File, and
 * deletes the whole tree when destroyed. Failures to create the folder, to open a file for writing
 * or to copy one throw, while reading a file that cannot be opened gives an empty string.
 */
#include "TestFiles.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace {

// Works depth first, because RemoveDirectoryA only removes an empty folder.
void RemoveTree(const std::string& path)
{
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((path + "\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::string name = entry.cFileName;
            // Every listing holds these two; following them would recurse into the same folder or
            // climb out to its parent.
            if (name == "." || name == "..")
                continue;
            std::string child = path + "\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                // DeleteFileA refuses a read-only file, so the attribute is cleared first.
                SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(child.c_str());
            }
        } while (FindNextFileA(search, &entry));
        // An open search handle would keep the folder itself from being removed.
        FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
}

} // namespace

TestDirectory::TestDirectory()
{
    // Shared by all instances in the process and atomic, so objects made on different threads draw
    // different numbers.
    static std::atomic<unsigned> counter{0};
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    char name[MAX_PATH + 64];
    // Process ids come round again, and a folder left by an earlier test
    // program of the same id may still be there: the next free name is taken.
    for (;;) {
        // GetTempPathA ends its result with a backslash, so none is added here.
        std::snprintf(name, sizeof name, "%stobrin-ext-%lu-%u", temp, GetCurrentProcessId(), counter++);
        path = name;
        if (CreateDirectoryA(path.c_str(), nullptr))
            return;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::runtime_error("cannot create " + path);
    }
}

TestDirectory::~TestDirectory()
{
    RemoveTree(path);
}

std::string TestDirectory::File(const std::string& name) const
{
    std::string full = path;
    size_t start = 0;
    // For "a\b\c.txt" this creates a, then a\b, and leaves c.txt to be appended; the file itself
    // is not created. A folder that already exists is simply kept.
    for (size_t slash; (slash = name.find('\\', start)) != std::string::npos; start = slash + 1) {
        full += "\\" + name.substr(start, slash - start);
        CreateDirectoryA(full.c_str(), nullptr);
    }
    return full + "\\" + name.substr(start);
}

std::string ReadWholeFile(const std::string& path)
{
    std::string content;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            content.append(chunk, n);
        std::fclose(file);
    }
    return content;
}

void WriteWholeFile(const std::string& path, const std::string& content)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        throw std::runtime_error("cannot write " + path);
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
}

bool FileExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void CopyFileOrFail(const std::string& from, const std::string& to)
{
    // FALSE lets the copy replace an existing target.
    if (!CopyFileA(from.c_str(), to.c_str(), FALSE))
        throw std::runtime_error("cannot copy " + from + " to " + to);
}

std::string ProgramDirectory()
{
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string program(path, length);
    // The cut falls before the last backslash, so the result has no trailing one.
    return program.substr(0, program.find_last_of('\\'));
}
