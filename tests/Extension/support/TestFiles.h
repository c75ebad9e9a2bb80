// Scratch folders and whole-file reads and writes for the tests.
#pragma once

#include <string>

// A fresh folder under the temporary folder, removed with its content when
// the object goes.
class TestDirectory {
public:
    TestDirectory();
    ~TestDirectory();
    TestDirectory(const TestDirectory&) = delete;
    TestDirectory& operator=(const TestDirectory&) = delete;

    const std::string& Path() const { return path; }
    // The path of `name` inside the folder; sub-folders are created.
    std::string File(const std::string& name) const;

private:
    std::string path;
};

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& content);
bool FileExists(const std::string& path);
void CopyFileOrFail(const std::string& from, const std::string& to);
// The folder of the running test program (where the test fixtures are built).
std::string ProgramDirectory();
