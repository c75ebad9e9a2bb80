// Interpreters on many threads at once: each thread keeps its own current
// interpreter, so concurrent scripts (loading compiled extensions too) run
// without crashing and each computes its own answer. A Perl built without
// interpreter threads shares one context word between all threads and fails
// this test.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "PerlEntryPoints.h" // declarations of perl_alloc_override, boot_DynaLoader

namespace {

void InitExtensions(pTHX)
{
    newXS("DynaLoader::boot_DynaLoader", boot_DynaLoader, __FILE__);
}

std::string ScriptFor(int worker)
{
    return "use strict; use List::Util qw(sum); use POSIX qw(floor);"
           "our $r = join(',', map { $_ * " +
           std::to_string(worker) +
           " } 1..500)"
           " . '|' . sum(1.." +
           std::to_string(worker) + ") . '|' . floor(" + std::to_string(worker) + " / 2);";
}

std::string ExpectedFor(int worker)
{
    std::string r;
    for (int i = 1; i <= 500; ++i)
        r += (i > 1 ? "," : "") + std::to_string(i * worker);
    return r + "|" + std::to_string(worker * (worker + 1) / 2) + "|" + std::to_string(worker / 2);
}

// One interpreter's whole life; answers $main::r or a description of what failed.
std::string RunOnce(int worker)
{
    PerlInterpreter* my_perl =
        perl_alloc_override(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!my_perl)
        return "perl_alloc_override failed";
    PERL_SET_CONTEXT(my_perl);
    perl_construct(my_perl);
    PL_perl_destruct_level = 1;
    PL_exit_flags |= PERL_EXIT_DESTRUCT_END;
    std::string script = ScriptFor(worker);
    char arg0[] = "perl", arg1[] = "-e";
    char* argv[] = {arg0, arg1, &script[0], nullptr};
    std::string answer;
    if (perl_parse(my_perl, InitExtensions, 3, argv, nullptr) != 0)
        answer = "parse failed";
    else if (perl_run(my_perl) != 0)
        answer = "run failed";
    else if (SV* sv = get_sv("main::r", 0))
        answer = SvPV_nolen(sv);
    else
        answer = "no $r";
    perl_destruct(my_perl);
    perl_free(my_perl);
    return answer;
}

TEST(ConcurrentInterpreters, EachThreadComputesItsOwnAnswer)
{
    // Process-wide set-up of this Perl (its I/O layer lock among others);
    // without it the first interpreter waits forever on that lock.
    int argc = 0;
    char** argv = nullptr;
    char** env = nullptr;
    PERL_SYS_INIT3(&argc, &argv, &env);
    // The first interpreter of the process sets up Perl's thread key and
    // global locks; it is made before the threads start.
    ASSERT_EQ(RunOnce(1), ExpectedFor(1));

    constexpr int threads = 8, rounds = 12;
    std::vector<std::vector<std::string>> answers(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t, &answers] {
            for (int r = 0; r < rounds; ++r)
                answers[t].push_back(RunOnce(t + 2));
        });
    for (std::thread& th : pool)
        th.join();

    for (int t = 0; t < threads; ++t)
        for (int r = 0; r < rounds; ++r)
            EXPECT_EQ(answers[t][r], ExpectedFor(t + 2)) << "thread " << t << " round " << r;
}

} // namespace
