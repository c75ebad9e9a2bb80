// The binding of Perl56.dll's entry points: all or nothing, exact names,
// against the real library and against stand-ins with names missing.
#include <gtest/gtest.h>

#include "PerlEntryPoints.h"

namespace {

// One library to load and the answer the binding must give for it; why is printed when the answer
// differs.
struct LibraryCase {
    const char* file;
    BOOL expected;
    const char* why;
};

// Keeps a library loaded for the length of a scope. A failed load leaves handle null, which the
// tests check or pass on themselves.
class Library {
public:
    explicit Library(const char* file)
        : handle(LoadLibraryA(file))
    {
    }
    ~Library()
    {
        if (handle)
            FreeLibrary(handle);
    }
    // A copy would free the same handle a second time.
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    HMODULE handle;
};

// The fake libraries each differ from a complete one in the way their row tells, so a refusal can
// be traced to those names.
const LibraryCase cases[] = {
    {"Perl56.dll", TRUE, "the real library exports all 21 and the other required names"},
    {"fake-perl-complete.dll", TRUE, "all required names and something more"},
    {"fake-perl-no-safesysfree.dll", FALSE, "Perl_safesysfree is never called, yet required"},
    {"fake-perl-several-missing.dll", FALSE, "first, a middle and the last name missing"},
    {"fake-perl-wrong-case.dll", FALSE, "perl_newXS is not Perl_newXS"},
    {"fake-perl-no-sys-init3.dll", FALSE, "without Perl_sys_init3 the first parse would hang"},
    {"fake-perl-no-fdopen.dll", FALSE, "without PerlIO_fdopen every pipe open would fail"},
    {"fake-perl-no-heap-limit.dll", FALSE, "without perl_set_heap_limit no script's memory is limited"},
};

TEST(BindPerlEntryPoints, AnswersWhetherAllNamesAreExported)
{
    // Each library is unloaded at the end of its turn, before the next one is bound.
    for (const LibraryCase& c : cases) {
        Library library(c.file);
        ASSERT_NE(library.handle, nullptr) << "cannot load " << c.file << ", error " << GetLastError();
        // Compares with TRUE itself, so another non-zero answer would fail too.
        EXPECT_EQ(BindPerlEntryPoints(library.handle), c.expected) << c.file << ": " << c.why;
    }
}

TEST(BindPerlEntryPoints, StoresEveryAddressFoundAlsoAfterAMiss)
{
    Library library("fake-perl-several-missing.dll");
    ASSERT_NE(library.handle, nullptr);
    // A missing name must leave null in its slot. With the pattern in place beforehand, a slot
    // that the binding skipped shows up as 0xABAB... instead of passing as a null left from
    // earlier.
    memset(&PerlEntryPoints, 0xAB, sizeof(PerlEntryPoints));
    ASSERT_FALSE(BindPerlEntryPoints(library.handle));

    // Reads the structure as an array of pointers, which relies on its members standing in the
    // same order as PerlEntryPointNames.
    void* const* slots = reinterpret_cast<void* const*>(&PerlEntryPoints);
    for (int i = 0; i < PerlEntryPointCount; ++i) {
        FARPROC expected = GetProcAddress(library.handle, PerlEntryPointNames[i]);
        EXPECT_EQ(slots[i], reinterpret_cast<void*>(expected)) << PerlEntryPointNames[i] << " (slot " << i << ")";
    }
}

// The slot comparison goes by position and would not notice two members declared in swapped order.
// Here members are reached by their own names and compared with the export of that name.
TEST(BindPerlEntryPoints, RealLibraryEntriesAreItsExports)
{
    Library library("Perl56.dll");
    ASSERT_TRUE(BindPerlEntryPoints(library.handle));
    EXPECT_EQ(reinterpret_cast<void*>(PerlEntryPoints.perl_alloc_override),
              reinterpret_cast<void*>(GetProcAddress(library.handle, "perl_alloc_override")));
    EXPECT_EQ(reinterpret_cast<void*>(PerlEntryPoints.Perl_do_spawn_nowait),
              reinterpret_cast<void*>(GetProcAddress(library.handle, "Perl_do_spawn_nowait")));
    // This name is bound into a second structure, PerlProcessEntryPoints, which the slot loop does
    // not cover.
    EXPECT_EQ(reinterpret_cast<void*>(PerlProcessEntryPoints.perl_set_heap_limit),
              reinterpret_cast<void*>(GetProcAddress(library.handle, "perl_set_heap_limit")));
    // Before any interpreter exists the current-interpreter word is null.
    EXPECT_EQ(*PerlEntryPoints.Perl_Gcurinterp_ptr(), nullptr);
}

} // namespace
