#!/bin/bash
# Virtual-memory calls and page faults per request of the script host's
# request cycle (ScriptHostBench's script mode: RunScript one after another
# on one thread, no HTTP): NtAllocateVirtualMemory and NtFreeVirtualMemory,
# each of which takes Wine's one process-wide virtual-memory lock, counted
# from Wine's virtual channel (WINEDEBUG=trace+virtual), and the process's
# minor page faults (GNU time's %R). They are no wineserver round trips, so
# bench/roundtrips does not see them. Per request: the difference of a run of
# FEW and one of MANY requests, divided by the difference, so that start-up
# and the first interpreter do not count. The warm rows run in clones of a
# parent with CGI and Digest::MD5 preloaded (as bench/compare's warm server),
# their making and destruction by the helpers included.
#
#   bench/vmcalls/run.sh [FEW MANY]        (default 10 60)
#
# Uses the build in $TOBRIN_BUILD_DIR (default build/; run ./tobrin build
# first).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TOBRIN_BUILD_DIR:-$root/build}
few=${1:-10} many=${2:-60}
[ -f "$build/dist/ScriptHostBench.exe" ] ||
    { echo "build first: ./tobrin build (missing $build/dist/ScriptHostBench.exe)" >&2; exit 1; }
[ "$many" -gt "$few" ] || { echo "MANY must be more than FEW" >&2; exit 1; }
work=$(mktemp -d /tmp/tobrin-vmcalls.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$build/dist"

# count SCRIPT N [MODULES]: "allocations frees faults" of one run of N
# requests (warm with MODULES preloaded)
count() {
    local out=$work/run
    WINEDEBUG=trace+virtual /usr/bin/time -f "faults %R" -o "$work/time" \
        "$root/tools/wine-run" ./ScriptHostBench.exe script "$1" "$2" ${3:+"$3"} > "$out" 2>&1 ||
        { echo "ScriptHostBench failed on $1:" >&2; tail -5 "$out" >&2; exit 1; }
    echo "$(grep -c 'trace:virtual:NtAllocateVirtualMemory ' "$out" || true)" \
         "$(grep -c 'trace:virtual:NtFreeVirtualMemory ' "$out" || true)" \
         "$(awk '/^faults/ { print $2 }' "$work/time")"
}

echo "cores: $(nproc); $(wine --version); per request over $few and $many requests"
printf '%-11s %12s %12s %14s\n' script allocations frees "minor faults"
for row in hello form "warm hello" "warm form"; do
    name=${row#warm }
    modules=
    [ "$row" = "$name" ] || modules="CGI Digest::MD5"
    script="Z:$(echo "$root/examples/$name.pl" | tr / '\\')"
    read -r a1 f1 p1 < <(count "$script" "$few" "$modules")
    read -r a2 f2 p2 < <(count "$script" "$many" "$modules")
    python3 -c "d = $many - $few; print('%-11s %12.2f %12.2f %14.1f' % ('$row', ($a2 - $a1) / d, ($f2 - $f1) / d, ($p2 - $p1) / d))"
done
