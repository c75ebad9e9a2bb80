// The memory pools Perl56.dll keeps per thread (perl_keep_thread_pools) are
// released by a callback when their thread ends: a thread that ends after the
// library was unloaded must not call into it.
#include <gtest/gtest.h>

#include <windows.h>

#include <future>
#include <thread>

namespace {

using KeepThreadPools = void (*)(size_t);

TEST(KeptThreadPools, AThreadEndsAfterPerlIsUnloaded)
{
    HMODULE perl = LoadLibraryA("Perl56.dll");
    ASSERT_NE(nullptr, perl);
    auto keep = reinterpret_cast<KeepThreadPools>(GetProcAddress(perl, "perl_keep_thread_pools"));
    ASSERT_NE(nullptr, keep) << "Perl56.dll does not export perl_keep_thread_pools";

    std::promise<void> kept;
    std::promise<void> unloaded;
    std::thread keeper([&] {
        keep(4 * 1024 * 1024);
        kept.set_value();
        unloaded.get_future().wait();
    });
    kept.get_future().wait();
    EXPECT_TRUE(FreeLibrary(perl));
    EXPECT_EQ(nullptr, GetModuleHandleA("Perl56.dll")) << "Perl56.dll is still loaded: the case is not shown";
    unloaded.set_value();
    // Without the slot freed at unload the process dies here, in the end of
    // the keeper thread.
    keeper.join();
}

} // namespace
