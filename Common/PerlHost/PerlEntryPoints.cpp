/*
 * Looks up Perl's exported functions by name in a loaded library and stores their addresses in two
 * global tables, through which the host calls Perl. The first table is filled by position from the
 * name list, the second member by member. BindPerlEntryPoints has to run before anything calls
 * through either table, and it writes both without a lock. Its answer covers the whole name list
 * and three further functions; the other lookups may fail without changing it.
 */
#include "PerlEntryPoints.h"

#include <cstring>

PerlEntryPointTable PerlEntryPoints;
PerlProcessEntryPointTable PerlProcessEntryPoints;

// The order has to match the members of PerlEntryPointTable, since the addresses are copied by
// position: perl_construct, at index 2, lands in the third pointer. Two swapped names would still
// compile and pass the assertions below.
const char* const PerlEntryPointNames[] = {
    "boot_DynaLoader",      "perl_free",
    "perl_construct",       "perl_alloc_override",
    "perl_parse",           "perl_run",
    "perl_destruct",        "Perl_safesysmalloc",
    "Perl_safesysrealloc",  "Perl_Ttop_env_ptr",
    "Perl_croak_nocontext", "Perl_IDir_ptr",
    "Perl_Isys_intern_ptr", "Perl_Iperl_destruct_level_ptr",
    "Perl_Iexit_flags_ptr", "Perl_Gcurinterp_ptr",
    "Perl_safesysfree",     "Perl_newXS",
    "Perl_get_context",     "Perl_set_context",
    "Perl_do_spawn_nowait",
};
static_assert(sizeof(PerlEntryPointNames) / sizeof(PerlEntryPointNames[0]) == PerlEntryPointCount,
              "one name per entry point");
static_assert(PerlEntryPointCount == 21, "the table binds 21 functions");

namespace {

// Stores the address (null for a missing name) and answers whether it was found.
template <typename Function>
bool Bind(HMODULE library, const char* name, Function& entry)
{
    // The member's own type gives the address its signature; GetProcAddress matches only the name.
    entry = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
    return entry != nullptr;
}

} // namespace

BOOL BindPerlEntryPoints(HMODULE library)
{
    // The table is a run of function pointers in the names' order; each slot
    // takes GetProcAddress's answer (null for a missing name).
    FARPROC slots[PerlEntryPointCount];
    for (int i = 0; i < PerlEntryPointCount; ++i)
        slots[i] = GetProcAddress(library, PerlEntryPointNames[i]);
    static_assert(sizeof(slots) == sizeof(PerlEntryPoints), "slots mirror the table");
    memcpy(&PerlEntryPoints, slots, sizeof(slots));
    bool complete = true;
    // With &= the right side runs even after an earlier miss, so each lookup still stores its
    // result.
    complete &= Bind(library, "Perl_sys_init3", PerlProcessEntryPoints.Perl_sys_init3);
    complete &= Bind(library, "PerlIO_fdopen", PerlProcessEntryPoints.PerlIO_fdopen);
    complete &= Bind(library, "perl_set_heap_limit", PerlProcessEntryPoints.perl_set_heap_limit);
    // From here on Bind's answer is dropped: a library without one of these exports still binds,
    // and the member is left null, so a caller has to test it before calling.
    Bind(library, "perl_set_process_heap_budget", PerlProcessEntryPoints.perl_set_process_heap_budget);
    Bind(library, "perl_keep_thread_pools", PerlProcessEntryPoints.perl_keep_thread_pools);
    Bind(library, "perl_limit_kept_pools", PerlProcessEntryPoints.perl_limit_kept_pools);
    Bind(library, "perl_kept_pools_size", PerlProcessEntryPoints.perl_kept_pools_size);
    Bind(library, "Perl_PerlIO_close", PerlProcessEntryPoints.Perl_PerlIO_close);
    Bind(library, "Perl_Iforkprocess_ptr", PerlProcessEntryPoints.Perl_Iforkprocess_ptr);
    Bind(library, "Perl_sv_2pv_flags", PerlProcessEntryPoints.Perl_sv_2pv_flags);
    Bind(library, "Perl_my_exit", PerlProcessEntryPoints.Perl_my_exit);
    Bind(library, "Perl_sys_intern_clear", PerlProcessEntryPoints.Perl_sys_intern_clear);
    Bind(library, "Perl_get_sv", PerlProcessEntryPoints.Perl_get_sv);
    Bind(library, "Perl_sv_setpv", PerlProcessEntryPoints.Perl_sv_setpv);
    Bind(library, "perl_clone_override", PerlProcessEntryPoints.perl_clone_override);
    Bind(library, "perl_parse_clone", PerlProcessEntryPoints.perl_parse_clone);
    Bind(library, "perl_finish_clone", PerlProcessEntryPoints.perl_finish_clone);
    Bind(library, "perl_included_files", PerlProcessEntryPoints.perl_included_files);
    Bind(library, "win32_async_check", PerlProcessEntryPoints.win32_async_check);
    Bind(library, "PerlIO_own_standard_fds", PerlProcessEntryPoints.PerlIO_own_standard_fds);
    Bind(library, "Perl_get_hv", PerlProcessEntryPoints.Perl_get_hv);
    Bind(library, "Perl_hv_clear", PerlProcessEntryPoints.Perl_hv_clear);
    Bind(library, "Perl_hv_common_key_len", PerlProcessEntryPoints.Perl_hv_common_key_len);
    Bind(library, "Perl_newSVpvn", PerlProcessEntryPoints.Perl_newSVpvn);
    Bind(library, "serial_setlocale", PerlProcessEntryPoints.serial_setlocale);
    Bind(library, "win32_set_child_hook", PerlProcessEntryPoints.win32_set_child_hook);

    // The table was copied before this check, so after FALSE it holds the addresses that were
    // found and null for the rest.
    for (int i = 0; i < PerlEntryPointCount; ++i)
        if (slots[i] == nullptr)
            complete = false;
    return complete ? TRUE : FALSE;
}
