// Dispatch: every entry of the host's four tables reaches its operation,
// which passes the call to the same entry of Perl's default table with the
// same arguments and answers its answer unchanged. The "default" tables here
// are recording stand-ins, so no Perl is involved.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "ExtHost.h"
#include "ExtHostTables.h"
#include "RecordingHost.h"

namespace {

// The call a stand-in entry last received.
struct Call {
    const void* entry = nullptr; // identity of the stand-in entry
    const void* table = nullptr; // the table pointer it was given
    std::vector<uint64_t> arguments;
};
Call lastCall;

template <typename T>
uint64_t Bits(T value)
{
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<uintptr_t>(value);
    else
        return static_cast<uint64_t>(value);
}

// A distinct value of type T for argument `k` of entry `seed`.
template <typename T>
T Make(uintptr_t seed, int k)
{
    uintptr_t value = (seed & 0xffff) * 16 + 0x100000 + static_cast<uintptr_t>(k) * 4;
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<T>(value);
    else
        return static_cast<T>(value);
}

// The stand-in for one entry of Perl's default table: records its call and
// answers a value unique to the entry.
template <auto Member>
struct StandIn;

template <typename Table, typename Result, typename... Arguments, Result (*Table::*Member)(Table*, Arguments...)>
struct StandIn<Member> {
    static inline char identity;
    static const void* Id() { return &identity; }
    static Result Answer() { return Make<Result>(reinterpret_cast<uintptr_t>(Id()), 99); }

    static Result Record(Table* table, Arguments... arguments)
    {
        lastCall.entry = Id();
        lastCall.table = table;
        lastCall.arguments = {Bits(arguments)...};
        if constexpr (!std::is_void_v<Result>)
            return Answer();
    }

    static void Install(Table& table) { table.*Member = &Record; }
};

// A host whose own three operations only record.
using TestHost = RecordingHost;

struct StandInTables {
    IPerlEnv env{};
    IPerlStdIO stdIO{};
    IPerlLIO lio{};
    IPerlProc proc{};
};

IPerlEnv& OwnTable(ExtHost& host, IPerlEnv*)
{
    return host.ownEnv;
}
IPerlStdIO& OwnTable(ExtHost& host, IPerlStdIO*)
{
    return host.ownStdIO;
}
IPerlLIO& OwnTable(ExtHost& host, IPerlLIO*)
{
    return host.ownLIO;
}
IPerlProc& OwnTable(ExtHost& host, IPerlProc*)
{
    return host.ownProc;
}
IPerlEnv& StandInTable(StandInTables& s, IPerlEnv*)
{
    return s.env;
}
IPerlStdIO& StandInTable(StandInTables& s, IPerlStdIO*)
{
    return s.stdIO;
}
IPerlLIO& StandInTable(StandInTables& s, IPerlLIO*)
{
    return s.lio;
}
IPerlProc& StandInTable(StandInTables& s, IPerlProc*)
{
    return s.proc;
}

// A host with the real source tables as its own and stand-ins as Perl's
// defaults, as after the exchange at creation.
void Install(ExtHost& host, StandInTables& standIns)
{
    host.ownEnv = ExtHostEnvTable;
    host.ownStdIO = ExtHostStdIOTable;
    host.ownLIO = ExtHostLIOTable;
    host.ownProc = ExtHostProcTable;
    host.defaultEnv = &standIns.env;
    host.defaultStdIO = &standIns.stdIO;
    host.defaultLIO = &standIns.lio;
    host.defaultProc = &standIns.proc;
}

// Calls entry `Entry` of the host's own table and checks that the stand-in
// of entry `Reached` got the call with the same arguments and that its
// answer came back. Empty when so, else what differed.
template <auto Entry, auto Reached = Entry>
struct PassThrough;

template <typename Table, typename Result, typename... Arguments, Result (*Table::*Entry)(Table*, Arguments...),
          auto Reached>
struct PassThrough<Entry, Reached> {
    template <size_t... I>
    static std::string Check(ExtHost& host, StandInTables& standIns, std::index_sequence<I...>)
    {
        Table& own = OwnTable(host, static_cast<Table*>(nullptr));
        uintptr_t seed = reinterpret_cast<uintptr_t>(StandIn<Entry>::Id());
        std::vector<uint64_t> sent = {Bits(Make<Arguments>(seed, static_cast<int>(I)))...};
        lastCall = Call();
        std::string differences;
        if constexpr (std::is_void_v<Result>) {
            (own.*Entry)(&own, Make<Arguments>(seed, static_cast<int>(I))...);
        } else {
            Result answer = (own.*Entry)(&own, Make<Arguments>(seed, static_cast<int>(I))...);
            if (Bits(answer) != Bits(StandIn<Reached>::Answer()))
                differences += " the answer was changed;";
        }
        if (lastCall.entry != StandIn<Reached>::Id())
            return " Perl's default entry was not reached (another one or none was);";
        if (lastCall.table != &StandInTable(standIns, static_cast<Table*>(nullptr)))
            differences += " the default entry did not get its own table;";
        if (lastCall.arguments != sent)
            differences += " the arguments were changed;";
        return differences;
    }
    static std::string Check(ExtHost& host, StandInTables& standIns)
    {
        return Check(host, standIns, std::index_sequence_for<Arguments...>());
    }
};

struct EntryCase {
    const char* name;
    std::string (*check)(ExtHost&, StandInTables&);
};

#define PASSES(table, entry)                                                                                           \
    {                                                                                                                  \
#table "." #entry, &PassThrough < &table::entry> ::Check                                                       \
    }

// Every entry that passes straight through, or, for the reads and writes of
// the standard streams, passes through for any other stream or descriptor
// (these stand-ins' streams and descriptors are none of the standard ones).
// Not here, each with a test of its own below or in the script runs:
// pPrintf and pSetlinebuf (fixed arguments), pOpen, pClose and pFdopen of
// IPerlStdIO (they ask for the descriptor first), pInitOSExtras (needs an
// interpreter), pDynaLoader (the library registry), the environment lookups
// that fall back to the server (pGetenv_len), the child's handles
// (pGetChildIO), command pipes (pPopen, pPclose, pPopenList), the ends of a
// script (pExit, p_Exit, pAbort), the refused calls (pExecl, pExecv,
// pExecvp, pFork) and the file-creation mask the host keeps (pUmask). Sleep,
// pause and spawn pass through while a host has no time limit.
const EntryCase passThroughCases[] = {
    PASSES(IPerlEnv, pGetenv),        PASSES(IPerlEnv, pPutenv),       PASSES(IPerlEnv, pEnvUname),
    PASSES(IPerlEnv, pClearenv),      PASSES(IPerlEnv, pGetChildenv),  PASSES(IPerlEnv, pFreeChildenv),
    PASSES(IPerlEnv, pGetChilddir),   PASSES(IPerlEnv, pFreeChilddir), PASSES(IPerlEnv, pEnvOsID),
    PASSES(IPerlEnv, pLibPath),       PASSES(IPerlEnv, pSiteLibPath),  PASSES(IPerlEnv, pVendorLibPath),

    PASSES(IPerlStdIO, pStdin),       PASSES(IPerlStdIO, pStdout),     PASSES(IPerlStdIO, pStderr),
    PASSES(IPerlStdIO, pEof),         PASSES(IPerlStdIO, pError),      PASSES(IPerlStdIO, pClearerr),
    PASSES(IPerlStdIO, pGetc),        PASSES(IPerlStdIO, pGetBase),    PASSES(IPerlStdIO, pGetBufsiz),
    PASSES(IPerlStdIO, pGetCnt),      PASSES(IPerlStdIO, pGetPtr),     PASSES(IPerlStdIO, pGets),
    PASSES(IPerlStdIO, pPutc),        PASSES(IPerlStdIO, pPuts),       PASSES(IPerlStdIO, pFlush),
    PASSES(IPerlStdIO, pUngetc),      PASSES(IPerlStdIO, pFileno),     PASSES(IPerlStdIO, pReopen),
    PASSES(IPerlStdIO, pRead),        PASSES(IPerlStdIO, pWrite),      PASSES(IPerlStdIO, pSetBuf),
    PASSES(IPerlStdIO, pSetVBuf),     PASSES(IPerlStdIO, pSetCnt),     PASSES(IPerlStdIO, pSetPtr),
    PASSES(IPerlStdIO, pVprintf),     PASSES(IPerlStdIO, pTell),       PASSES(IPerlStdIO, pSeek),
    PASSES(IPerlStdIO, pRewind),      PASSES(IPerlStdIO, pTmpfile),    PASSES(IPerlStdIO, pGetpos),
    PASSES(IPerlStdIO, pSetpos),      PASSES(IPerlStdIO, pInit),       PASSES(IPerlStdIO, pFdupopen),

    PASSES(IPerlLIO, pAccess),        PASSES(IPerlLIO, pChmod),        PASSES(IPerlLIO, pChown),
    PASSES(IPerlLIO, pChsize),        PASSES(IPerlLIO, pClose),        PASSES(IPerlLIO, pDup),
    PASSES(IPerlLIO, pDup2),          PASSES(IPerlLIO, pFlock),        PASSES(IPerlLIO, pFileStat),
    PASSES(IPerlLIO, pIOCtl),         PASSES(IPerlLIO, pIsatty),       PASSES(IPerlLIO, pLink),
    PASSES(IPerlLIO, pLseek),         PASSES(IPerlLIO, pLstat),        PASSES(IPerlLIO, pMktemp),
    PASSES(IPerlLIO, pOpen),          PASSES(IPerlLIO, pOpen3),        PASSES(IPerlLIO, pRead),
    PASSES(IPerlLIO, pRename),        PASSES(IPerlLIO, pSetmode),      PASSES(IPerlLIO, pNameStat),
    PASSES(IPerlLIO, pTmpnam),        PASSES(IPerlLIO, pUnlink),       PASSES(IPerlLIO, pUtime),
    PASSES(IPerlLIO, pWrite),         PASSES(IPerlLIO, pSymLink),      PASSES(IPerlLIO, pReadLink),

    PASSES(IPerlProc, pCrypt),        PASSES(IPerlProc, pGetuid),      PASSES(IPerlProc, pGeteuid),
    PASSES(IPerlProc, pGetgid),       PASSES(IPerlProc, pGetegid),     PASSES(IPerlProc, pGetlogin),
    PASSES(IPerlProc, pKill),         PASSES(IPerlProc, pKillpg),      PASSES(IPerlProc, pPauseProc),
    PASSES(IPerlProc, pPipe),         PASSES(IPerlProc, pSetuid),      PASSES(IPerlProc, pSetgid),
    PASSES(IPerlProc, pSleep),        PASSES(IPerlProc, pTimes),       PASSES(IPerlProc, pWait),
    PASSES(IPerlProc, pWaitpid),      PASSES(IPerlProc, pSignal),      PASSES(IPerlProc, pGetpid),
    PASSES(IPerlProc, pGetOSError),   PASSES(IPerlProc, pSpawnvp),     PASSES(IPerlProc, pLastHost),
    PASSES(IPerlProc, pGetTimeOfDay),
};

// Every entry gets a stand-in, including those tested on their own.
template <typename Table, typename Member>
Table* TableTypeOf(Member Table::*)
{
    return nullptr;
}

template <auto... Members>
void InstallStandIns(StandInTables& s)
{
    (StandIn<Members>::Install(StandInTable(s, TableTypeOf(Members))), ...);
}

void InstallEveryStandIn(StandInTables& s)
{
    InstallStandIns<&IPerlEnv::pGetenv, &IPerlEnv::pPutenv, &IPerlEnv::pGetenv_len, &IPerlEnv::pEnvUname,
                    &IPerlEnv::pClearenv, &IPerlEnv::pGetChildenv, &IPerlEnv::pFreeChildenv, &IPerlEnv::pGetChilddir,
                    &IPerlEnv::pFreeChilddir, &IPerlEnv::pEnvOsID, &IPerlEnv::pLibPath, &IPerlEnv::pSiteLibPath,
                    &IPerlEnv::pVendorLibPath, &IPerlEnv::pGetChildIO>(s);
    InstallStandIns<
        &IPerlStdIO::pStdin, &IPerlStdIO::pStdout, &IPerlStdIO::pStderr, &IPerlStdIO::pOpen, &IPerlStdIO::pClose,
        &IPerlStdIO::pEof, &IPerlStdIO::pError, &IPerlStdIO::pClearerr, &IPerlStdIO::pGetc, &IPerlStdIO::pGetBase,
        &IPerlStdIO::pGetBufsiz, &IPerlStdIO::pGetCnt, &IPerlStdIO::pGetPtr, &IPerlStdIO::pGets, &IPerlStdIO::pPutc,
        &IPerlStdIO::pPuts, &IPerlStdIO::pFlush, &IPerlStdIO::pUngetc, &IPerlStdIO::pFileno, &IPerlStdIO::pFdopen,
        &IPerlStdIO::pReopen, &IPerlStdIO::pRead, &IPerlStdIO::pWrite, &IPerlStdIO::pSetBuf, &IPerlStdIO::pSetVBuf,
        &IPerlStdIO::pSetCnt, &IPerlStdIO::pSetPtr, &IPerlStdIO::pSetlinebuf, &IPerlStdIO::pVprintf, &IPerlStdIO::pTell,
        &IPerlStdIO::pSeek, &IPerlStdIO::pRewind, &IPerlStdIO::pTmpfile, &IPerlStdIO::pGetpos, &IPerlStdIO::pSetpos,
        &IPerlStdIO::pInit, &IPerlStdIO::pInitOSExtras, &IPerlStdIO::pFdupopen>(s);
    InstallStandIns<&IPerlLIO::pAccess, &IPerlLIO::pChmod, &IPerlLIO::pChown, &IPerlLIO::pChsize, &IPerlLIO::pClose,
                    &IPerlLIO::pDup, &IPerlLIO::pDup2, &IPerlLIO::pFlock, &IPerlLIO::pFileStat, &IPerlLIO::pIOCtl,
                    &IPerlLIO::pIsatty, &IPerlLIO::pLink, &IPerlLIO::pLseek, &IPerlLIO::pLstat, &IPerlLIO::pMktemp,
                    &IPerlLIO::pOpen, &IPerlLIO::pOpen3, &IPerlLIO::pRead, &IPerlLIO::pRename, &IPerlLIO::pSetmode,
                    &IPerlLIO::pNameStat, &IPerlLIO::pTmpnam, &IPerlLIO::pUmask, &IPerlLIO::pUnlink, &IPerlLIO::pUtime,
                    &IPerlLIO::pWrite, &IPerlLIO::pSymLink, &IPerlLIO::pReadLink>(s);
    InstallStandIns<&IPerlProc::pAbort, &IPerlProc::pCrypt, &IPerlProc::pExecl, &IPerlProc::pExecv, &IPerlProc::pExecvp,
                    &IPerlProc::pGetuid, &IPerlProc::pGeteuid, &IPerlProc::pGetgid, &IPerlProc::pGetegid,
                    &IPerlProc::pGetlogin, &IPerlProc::pKill, &IPerlProc::pKillpg, &IPerlProc::pPauseProc,
                    &IPerlProc::pPopen, &IPerlProc::pPclose, &IPerlProc::pPipe, &IPerlProc::pSetuid,
                    &IPerlProc::pSetgid, &IPerlProc::pSleep, &IPerlProc::pTimes, &IPerlProc::pWait,
                    &IPerlProc::pWaitpid, &IPerlProc::pSignal, &IPerlProc::pFork, &IPerlProc::pGetpid,
                    &IPerlProc::pDynaLoader, &IPerlProc::pGetOSError, &IPerlProc::pSpawnvp, &IPerlProc::pLastHost,
                    &IPerlProc::pPopenList, &IPerlProc::pGetTimeOfDay>(s);
}

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        InstallEveryStandIn(standIns);
        Install(host, standIns);
    }
    TestHost host;
    StandInTables standIns;
};

TEST_F(Dispatch, EveryPassThroughEntryReachesPerlsDefault)
{
    for (const EntryCase& c : passThroughCases)
        EXPECT_EQ("", c.check(host, standIns)) << c.name << ":";
}

TEST_F(Dispatch, EveryEntryOfEveryTableIsFilled)
{
    const struct {
        const char* name;
        const void* table;
        size_t size;
    } tables[] = {
        {"IPerlEnv", &ExtHostEnvTable, sizeof ExtHostEnvTable},
        {"IPerlStdIO", &ExtHostStdIOTable, sizeof ExtHostStdIOTable},
        {"IPerlLIO", &ExtHostLIOTable, sizeof ExtHostLIOTable},
        {"IPerlProc", &ExtHostProcTable, sizeof ExtHostProcTable},
    };
    for (const auto& t : tables) {
        const void* const* entries = static_cast<const void* const*>(t.table);
        for (size_t i = 0; i < t.size / sizeof(void*); ++i)
            EXPECT_NE(nullptr, entries[i]) << t.name << " entry " << i;
    }
}

// Two hosts alive at once: a call through either's table reaches that host
// and its own defaults, never the other's.
TEST_F(Dispatch, EachTableLeadsToItsOwnHost)
{
    TestHost other;
    StandInTables otherStandIns;
    InstallEveryStandIn(otherStandIns);
    Install(other, otherStandIns);

    const struct {
        ExtHost* host;
        StandInTables* standIns;
    } hosts[] = {{&host, &standIns}, {&other, &otherStandIns}};
    for (const auto& h : hosts) {
        EXPECT_EQ(h.host, HostOfTable(&h.host->ownEnv));
        EXPECT_EQ(h.host, HostOfTable(&h.host->ownStdIO));
        EXPECT_EQ(h.host, HostOfTable(&h.host->ownLIO));
        EXPECT_EQ(h.host, HostOfTable(&h.host->ownProc));
        h.host->ownLIO.pIsatty(&h.host->ownLIO, 5);
        EXPECT_EQ(&h.standIns->lio, lastCall.table);
    }
}

// pSetlinebuf is SetVBuf with no buffer, line buffering and size 0.
TEST_F(Dispatch, SetlinebufReachesSetVBufWithFixedArguments)
{
    FILE* stream = reinterpret_cast<FILE*>(0x4440);
    lastCall = Call();
    host.ownStdIO.pSetlinebuf(&host.ownStdIO, stream);
    EXPECT_EQ(StandIn<&IPerlStdIO::pSetVBuf>::Id(), lastCall.entry);
    std::vector<uint64_t> expected = {Bits(stream), 0, Bits(_IOLBF), 0};
    EXPECT_EQ(expected, lastCall.arguments);
}

// pPrintf arrives at Vprintf with its arguments as a list: a host that
// formats there sees the same text as a direct vprintf.
TEST(DispatchPrintf, PrintfArrivesAtVprintfWithItsArguments)
{
    class FormattingHost : public TestHost {
    public:
        int Vprintf(FILE* stream, const char* format, va_list arguments) override
        {
            seenStream = stream;
            char text[256];
            int length = std::vsnprintf(text, sizeof text, format, arguments);
            formatted = text;
            return length;
        }
        FILE* seenStream = nullptr;
        std::string formatted;
    } host;
    host.ownStdIO = ExtHostStdIOTable;
    FILE* stream = reinterpret_cast<FILE*>(0x5550);
    int length = host.ownStdIO.pPrintf(&host.ownStdIO, stream, "%s-%d-%c", "abc", 42, 'z');
    EXPECT_EQ(stream, host.seenStream);
    EXPECT_EQ("abc-42-z", host.formatted);
    EXPECT_EQ(8, length);
}

} // namespace
