#!/bin/bash
# check.sh OUT — static checks of a finished Perl build: the entry points an
# embedding host binds are exported, and no DLL or program needs a runtime
# DLL besides Windows' own and Perl56.dll.
set -euo pipefail
out=$1
objdump=i686-w64-mingw32-objdump
exports=$($objdump -p "$out/Perl56.dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '{print $NF}')
missing=()
for name in boot_DynaLoader perl_free perl_construct perl_alloc_override perl_parse perl_run \
            perl_destruct Perl_safesysmalloc Perl_safesysrealloc Perl_Ttop_env_ptr \
            Perl_croak_nocontext Perl_IDir_ptr Perl_Isys_intern_ptr Perl_Iperl_destruct_level_ptr \
            Perl_Iexit_flags_ptr Perl_Gcurinterp_ptr Perl_safesysfree Perl_newXS Perl_get_context \
            Perl_set_context Perl_do_spawn_nowait perl_get_host_info Perl_sys_init3 Perl_sys_term \
            Perl_Iforkprocess_ptr PerlIO_fdopen Perl_PerlIO_close perl_set_heap_limit \
            perl_clone_override perl_parse_clone perl_finish_clone perl_included_files \
            serial_setlocale __wrap_setlocale __wrap__wsetlocale win32_set_child_hook \
            win32_child_creation_flags win32_child_created; do
    grep -qx "$name" <<<"$exports" || missing+=("$name")
done
[ "${#missing[@]}" = 0 ] || { echo "Perl56.dll does not export: ${missing[*]}" >&2; exit 1; }
echo "Perl56.dll exports $(wc -l <<<"$exports") names, the host's entry points among them"

bad=0
while IFS= read -r -d '' f; do
    if $objdump -p "$f" | grep -iE 'DLL Name: (libgcc|libstdc|libwinpthread|cygwin)' >&2; then
        echo "  ^ imported by $f" >&2; bad=1
    fi
done < <(find "$out" -iname '*.dll' -print0; printf '%s\0' "$out/perl.exe")
[ "$bad" = 0 ]
# Every setlocale of the process goes through Perl56.dll's lock
# (serial-setlocale.c): no DLL of the build calls the C runtime's itself.
while IFS= read -r -d '' f; do
    if $objdump -p "$f" | grep -E '^\s+[0-9a-f]+\s+[0-9]+\s+_?w?setlocale$' >&2; then
        echo "  ^ imported by $f" >&2; bad=1
    fi
done < <(find "$out" -iname '*.dll' -print0)
[ "$bad" = 0 ]
# Perl56.dll's strlen, memchr and memcmp are its own (word-string-scans.c),
# not the C runtime's.
if $objdump -p "$out/Perl56.dll" | grep -E '^\s+[0-9a-f]+\s+[0-9]+\s+_?(strlen|memchr|memcmp)$' >&2; then
    echo "  ^ imported by Perl56.dll" >&2; bad=1
fi
[ "$bad" = 0 ]
grep -q "archname='MSWin32-x86-multi-thread'" "$out/lib/Config_heavy.pl"
test -f "$out/lib/CGI.pm" -a -f "$out/lib/auto/HTML/Parser/Parser.dll" -a -f "$out/lib/Errno.pm"
grep -q 'ENOENT' "$out/lib/Errno.pm"
for f in DBI.pm DBD/SQLite.pm DBD/ODBC.pm auto/DBI/DBI.dll auto/DBI/DBIXS.h auto/DBI/Driver.xst \
         auto/DBD/SQLite/SQLite.dll auto/DBD/ODBC/ODBC.dll; do
    test -f "$out/lib/$f" || { echo "no lib/$f" >&2; exit 1; }
done
