#!/bin/bash
# Serving processes side by side: the same server with one serving process
# and with N behind its supervisor's one listening socket (--processes), in
# one run, with wrk: examples/hello.pl and examples/form.pl (CGI.pm) at 1, 8
# and 16 connections, requests per second and the ratio N ÷ 1; then each
# server's memory (the supervisor and its serving processes).
#
#   bench/processes/run.sh [SECONDS] [N...]   (default 10 s per wrk run; N: the
#                                              server's default, 1 per 2 cores)
#
# Several N are measured side by side (bench/processes/run.sh 10 3 7), the
# servers taking turns in every cell. All run in the default mode (a fresh
# interpreter per request) with the default workers per process. Installs
# wrk (Debian's package) when it is missing. Uses the build in
# $TOBRIN_BUILD_DIR (default build/; run ./tobrin build first). Only
# loopback addresses are used; every process started here is stopped.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-10}
shift $(( $# > 0 ? 1 : 0 ))
counts=("$@")
[ "${#counts[@]}" -gt 0 ] || counts=($(( $(nproc) / 2 > 1 ? $(nproc) / 2 : 1 )))
build=${TOBRIN_BUILD_DIR:-$root/build}
dist=$build/dist
examples=$root/examples
form='form.pl?name=wrk&colour=red&colour=blue'

. "$root/bench/wrk-rate.sh"
need_wrk
for f in tobrin-server.exe Tobrin.dll; do
    [ -f "$dist/$f" ] || { echo "build first: ./tobrin build (missing $dist/$f)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tobrin-bench-processes.XXXXXX)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
. "$root/tools/wine-env.sh"

# start NAME PROCESSES: a server whose processes carry NAME in their
# environment (to sum their memory); sets port_NAME.
start() {
    TOBRIN_BENCH_SERVER="$1-$$" "$root/tools/wine-run" "$dist/tobrin-server.exe" --processes "$2" \
        --bind 127.0.0.1 --port 0 --root "Z:$examples" --map ".pl=Z:$dist/Tobrin.dll" \
        --access-log "Z:$work/$1-access.log" > "$work/$1.out" 2> "$work/$1.err" &
    pids+=($!)
    local _
    for _ in $(seq 300); do grep -q 'listening on' "$work/$1.err" && break; sleep 0.1; done
    local port
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/$1.err" | head -1)
    [ -n "$port" ] || { echo "the $1 server did not start:" >&2; cat "$work/$1.err" >&2; exit 1; }
    printf -v "port_$1" '%s' "$port"
}

# memory NAME: the resident memory of the server's processes, in MB.
memory() {
    local total=0 p rss
    for p in /proc/[0-9]*; do
        if tr '\0' '\n' 2>/dev/null < "$p/environ" | grep -qx "TOBRIN_BENCH_SERVER=$1-$$"; then
            rss=$(awk '/^VmRSS:/ { print $2 }' "$p/status" 2>/dev/null || true)
            total=$((total + ${rss:-0}))
        fi
    done
    echo $((total / 1024))
}

start one 1
names=(one)
for n in "${counts[@]}"; do
    start "p$n" "$n"
    names+=("p$n")
done
# Warm up every serving process (first loads of Perl's library files, CGI.pm).
for name in "${names[@]}"; do
    port_var=port_$name
    wrk -t 4 -c 16 -d 2s "http://127.0.0.1:${!port_var}/$form" >/dev/null
done

echo "cores: $(nproc); ${counts[*]} serving processes against 1; default workers per process; $seconds s per run"
printf '%-18s %12s' "page, connections" "1 process"
for n in "${counts[@]}"; do printf ' %14s %7s' "$n processes" "ratio"; done
echo
for page in hello.pl "$form"; do
    for c in 1 8 16; do
        one=$(rate "$c" "http://127.0.0.1:$port_one/$page")
        printf '%-18s %12s' "${page%%\?*}, $c" "$one"
        for n in "${counts[@]}"; do
            port_var=port_p$n
            many=$(rate "$c" "http://127.0.0.1:${!port_var}/$page")
            printf ' %14s %7s' "$many" "$(awk -v a="$many" -v b="$one" 'BEGIN { printf "x%.2f", a / b }')"
        done
        echo
    done
done
printf 'memory after the runs: 1 process %s MB' "$(memory one)"
for n in "${counts[@]}"; do printf ', %s processes %s MB' "$n" "$(memory "p$n")"; done
echo
