// What a built module carries besides its code: its exports, its version
// resource and the message table the event viewer reads the event texts from.
#include "TestFiles.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// The modules under test, relative to the test program's folder.
std::vector<std::string> Modules()
{
    // Splits the semicolon-separated list and skips empty items. For "a.dll;;b.dll" (12
    // characters) the starts are 0, 6 and 7: the item at 6 is empty, and the next start, 13, ends
    // the loop.
    std::vector<std::string> modules;
    std::string list = TOBRIN_TESTED_MODULES;
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(';', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start)
            modules.push_back(ProgramDirectory() + "\\" + list.substr(start, end - start));
        start = end + 1;
    }
    return modules;
}

// FormatMessageA takes its inserts as an array of DWORD_PTR, so a string travels as its address.
// The text must outlive the call, which the literals used here do.
DWORD_PTR Arg(const char* text)
{
    return reinterpret_cast<DWORD_PTR>(text);
}

// Walks the PE headers in memory. The addresses in them are relative to the image base, so the
// module must be mapped as an image, not as a flat data file, and have the same bitness as this
// program. Exports that have only an ordinal do not appear. The names are copied, so the set stays
// usable after the module is freed.
std::set<std::string> ExportNames(HMODULE image)
{
    auto base = reinterpret_cast<const BYTE*>(image);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::set<std::string> names;
    // A zero address means there is no export directory; going on would read the DOS header as
    // one.
    if (!directory.VirtualAddress)
        return names;
    auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    auto nameTable = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.insert(reinterpret_cast<const char*>(base + nameTable[i]));
    return names;
}

class ModuleResources : public ::testing::TestWithParam<std::string> {};

TEST_P(ModuleResources, VersionIsFour)
{
    std::string path = GetParam();
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    ASSERT_NE(0u, size) << path;
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // "\" asks for the root block. The pointer returned leads into `data`, which must stay alive
    // while `fixed` is used.
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // MAKELONG takes the low word first, so this is 0x00040000, major 4 and minor 0. With the low
    // half zero the full version is 4.0.0.0.
    EXPECT_EQ(MAKELONG(0, 4), fixed->dwFileVersionMS);
    EXPECT_EQ(0u, fixed->dwFileVersionLS);
}

TEST_P(ModuleResources, MessageTableHoldsTheFiveEvents)
{
    // Loading as a data file is enough to read resources, and it runs none of the module's code.
    HMODULE image = LoadLibraryExA(GetParam().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, image) << GetParam();
    struct MessageCase {
        DWORD identifier;
        std::vector<DWORD_PTR> strings;
        const char* expected;
    };
    // The top two bits of an identifier are its severity: 0xC... is an error, 0x8... a warning and
    // 0x4... information. Each entry must supply as many strings as its message has inserts, since
    // FormatMessageA gets no count and would read past the vector.
    const MessageCase cases[] = {
        {0xC0000004,
         {Arg("Tobrin.dll was unable to open Tobrin-Err.log")},
         "Tobrin.dll was unable to open Tobrin-Err.log. The error text of a request was lost.\r\n"},
        {0x800003E8,
         {Arg("Tobrin.dll"), Arg("C:\\ext\\Tobrin-Err.log")},
         "Tobrin.dll has written script errors to the error log C:\\ext\\Tobrin-Err.log.\r\n"},
        {0xC0000002,
         {Arg("Tobrin.dll"), Arg("C:\\ext\\Perl56.dll")},
         "Tobrin.dll could not load the Perl library C:\\ext\\Perl56.dll, or a function it needs is missing "
         "from it. The extension was not started.\r\n"},
        {0x40001388, {Arg("Tobrin.dll"), Arg("1234")}, "Tobrin.dll started in process 1234.\r\n"},
        {0x40001389, {Arg("Tobrin.dll"), Arg("1234")}, "Tobrin.dll stopped in process 1234.\r\n"},
    };
    for (const MessageCase& c : cases) {
        char text[1024] = "";
        // With the argument array flag the va_list parameter is really a pointer to the DWORD_PTR
        // array, hence the casts. The language is fixed, so the result does not depend on the
        // user's locale.
        DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, image, c.identifier,
                                      MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text,
                                      reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(c.strings.data())));
        EXPECT_NE(0u, length) << std::hex << c.identifier << " error " << std::dec << GetLastError();
        EXPECT_STREQ(c.expected, text) << std::hex << c.identifier;
    }
    FreeLibrary(image);
}

TEST_P(ModuleResources, ExportsTheExtensionEntryPoints)
{
    // This flag maps the module as an image, as ExportNames needs, but neither runs DllMain nor
    // loads the libraries it imports.
    HMODULE image = LoadLibraryExA(GetParam().c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(nullptr, image) << GetParam();
    std::set<std::string> names = ExportNames(image);
    FreeLibrary(image);
    EXPECT_EQ(1u, names.count("GetExtensionVersion"));
    EXPECT_EQ(1u, names.count("HttpExtensionProc"));
    EXPECT_EQ(0u, names.count("TerminateExtension"));
    // The product exports nothing else; the test build adds its probes' own.
    if (GetParam().find("TobrinTestModule") == std::string::npos) {
        // Together with the two counts of one above, a size of two leaves room for no other name.
        EXPECT_EQ(2u, names.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Built, ModuleResources, ::testing::ValuesIn(Modules()));

} // namespace
