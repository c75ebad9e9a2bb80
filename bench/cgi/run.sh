#!/bin/bash
# Scripts served inside the web server by Tobrin.dll, with a fresh
# interpreter per request and with warm interpreters (PreloadModules "strict
# warnings CGI HTML::Entities DBI DBD::SQLite": form.pl's escapeHTML loads HTML::Entities;
# set in a Wine prefix of the run's own), beside the same
# scripts run as one perl.exe process per request (bench/cgi/cgi_driver.py),
# in one run, with wrk; then hello.pl's requests per second at 1 connection
# beside its RunScript cycle (bench/ScriptHost, the script host alone, no
# server), as the time per request over the cycle; then the servers' memory
# over requests of the CGI.pm form page: the default mode after 200 and
# 2,000, warm after 1,000 and 10,000.
#
#   bench/cgi/run.sh [SECONDS]      (default 10 s per wrk run)
#
# Pages: examples/hello.pl, examples/form.pl?name=... (CGI.pm) and
# bench/cgi/dbi.pl (DBI: an SQLite connect, a select, an insert in a
# transaction; the warm server preloads DBI and DBD::SQLite too), each with
# 1 and 8 connections. wrk keeps its connections: the server keeps them
# (script responses without a length go out in chunks); the perl.exe driver
# answers each request as a CGI server of its own does. Installs wrk
# (Debian's package) when it is missing. Uses the build in $TOBRIN_BUILD_DIR
# (default build/; run ./tobrin build first). Only loopback addresses are
# used; every process started here is stopped. The servers run one process
# (--no-supervisor); TOBRIN_SERVER_PROCESSES=N runs each as a supervisor with
# N serving processes instead (its memory figures are then the supervisor's
# alone).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-10}
build=${TOBRIN_BUILD_DIR:-$root/build}
dist=$build/dist
server_mode=(--no-supervisor)
[ -n "${TOBRIN_SERVER_PROCESSES:-}" ] && server_mode=(--processes "$TOBRIN_SERVER_PROCESSES")

. "$root/bench/wrk-rate.sh"
need_wrk
for f in tobrin-server.exe Tobrin.dll perl.exe; do
    [ -f "$dist/$f" ] || { echo "build first: ./tobrin build (missing $dist/$f)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tobrin-cgi-bench.XXXXXX)
server_pid= warm_pid= driver_pid=
stop_server() {  # stop_server PID-VARIABLE
    local pid=${!1}
    if [ -n "$pid" ]; then
        kill -INT "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || echo "(tobrin-server exited with status $? when stopped)" >&2
        grep -h -m1 '^wine: Unhandled\|^Unhandled exception' "$work"/*.err "$work"/*.out >&2 || true
    fi
    printf -v "$1" ''
}
cleanup() {
    stop_server server_pid
    stop_server warm_pid
    if [ -n "$driver_pid" ]; then kill "$driver_pid" 2>/dev/null; wait "$driver_pid" 2>/dev/null || true; fi
    [ -d "$work/prefix" ] && WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

. "$root/tools/wine-env.sh"
# The pages, in a site of the run's own (the DBI page's database is made
# there).
examples="$work/site"
mkdir -p "$examples"
cp "$root/examples/hello.pl" "$root/examples/form.pl" "$root/examples/style.css" "$root/bench/cgi/dbi.pl" "$examples/"
"$root/tools/wine-run" "$dist/perl.exe" -MDBI -e \
    'DBI->connect("dbi:SQLite:dbname=$ARGV[0]", "", "", { RaiseError => 1 })->do("CREATE TABLE visits (id INTEGER PRIMARY KEY, at INTEGER)")' \
    "Z:$examples/bench.db"
form="form.pl?name=wrk&colour=red&colour=blue"

# port_of FILE PROGRAM: the port a program printed it listens on.
port_of() {
    for _ in $(seq 300); do grep -q 'listening on' "$1" && break; sleep 0.1; done
    sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$1" | head -1 | grep . ||
        { echo "$2 did not start:" >&2; cat "$1" >&2; exit 1; }
}

start_server() {
    "$root/tools/wine-run" "$dist/tobrin-server.exe" "${server_mode[@]}" --bind 127.0.0.1 --port 0 --root "Z:$examples" \
        --map ".pl=Z:$dist/Tobrin.dll" --access-log "Z:$work/access.log" > "$work/server.out" 2> "$work/server.err" &
    server_pid=$!
    port=$(port_of "$work/server.err" tobrin-server)
}

# The warm server runs in a prefix of its own (registry files copied, the
# drive shared), whose settings preload the modules.
warm_prefix=$work/prefix
mkdir -p "$warm_prefix"
(cd "$WINEPREFIX" && tar --exclude=./drive_c -cf - .) | (cd "$warm_prefix" && tar -xf -)
ln -s "$WINEPREFIX/drive_c" "$warm_prefix/drive_c"
printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\Tobrin]\r\n"PreloadModules"="strict warnings CGI HTML::Entities DBI DBD::SQLite"\r\n' \
    > "$work/warm.reg"
WINEPREFIX="$warm_prefix" "$root/tools/wine-run" regedit /s "Z:$work/warm.reg"
start_warm_server() {
    WINEPREFIX="$warm_prefix" "$root/tools/wine-run" "$dist/tobrin-server.exe" "${server_mode[@]}" --bind 127.0.0.1 --port 0 \
        --root "Z:$examples" --map ".pl=Z:$dist/Tobrin.dll" --access-log "Z:$work/warm-access.log" \
        > "$work/warm.out" 2> "$work/warm.err" &
    warm_pid=$!
    warm_port=$(port_of "$work/warm.err" "tobrin-server (warm)")
}

python3 "$root/bench/cgi/cgi_driver.py" --root "$examples" --perl "$dist/perl.exe" 2> "$work/driver.err" &
driver_pid=$!
driver_port=$(port_of "$work/driver.err" cgi-driver)
start_server
start_warm_server

# Warm up all fronts (first loads of Perl's library files, CGI.pm).
for url in "http://127.0.0.1:$port/$form" "http://127.0.0.1:$warm_port/$form" \
           "http://127.0.0.1:$driver_port/$form"; do
    curl -sf -o /dev/null "$url" || { echo "no answer from $url" >&2; exit 1; }
done

echo "cores: $(nproc); tobrin-server threads: default; $seconds s per run"
printf '%-22s %14s %14s %14s %12s %12s\n' "page, connections" "in the server" "warm" "perl.exe each" \
    "warm/server" "warm/perl"
for page in hello.pl "$form" dbi.pl; do
    for c in 1 8; do
        in_server=$(rate "$c" "http://127.0.0.1:$port/$page")
        [ "$page" = hello.pl ] && [ "$c" = 1 ] && hello1=$in_server
        warm=$(rate "$c" "http://127.0.0.1:$warm_port/$page")
        cgi=$(rate "$c" "http://127.0.0.1:$driver_port/$page")
        printf '%-22s %14s %14s %14s %12s %12s\n' "${page%%\?*}, $c" "$in_server" "$warm" "$cgi" \
            "$(awk -v a="$warm" -v b="$in_server" 'BEGIN { printf "x%.1f", a / b }')" \
            "$(awk -v a="$warm" -v b="$cgi" 'BEGIN { printf "x%.1f", a / b }')"
    done
done

# hello.pl through the server at 1 connection against its RunScript cycle.
if [ -f "$dist/ScriptHostBench.exe" ]; then
    cycle=$(cd "$dist" && "$root/tools/wine-run" ./ScriptHostBench.exe script "Z:$examples/hello.pl" 200 |
            sed -n 's/.*RunScript \([0-9.]*\) ms (median.*/\1/p')
    awk -v rate="$hello1" -v cycle="$cycle" 'BEGIN {
        if (rate > 0 && cycle > 0)
            printf "hello.pl, 1 connection: %.2f ms a request, RunScript cycle %.2f ms (median): x%.2f\n",
                   1000 / rate, cycle, 1000 / rate / cycle }'
fi

# Memory: fresh servers, their resident sets after start and after form pages.
stop_server server_pid
stop_server warm_pid
start_server
rss() { awk '/^VmRSS/ {print $2 " kB"}' "/proc/$1/status"; }
requests() {  # requests COUNT PORT: COUNT form pages over 8 connections, each checked
    python3 - "$1" "http://127.0.0.1:$2/$form" <<'PY'
import concurrent.futures, sys, urllib.request
count, url = int(sys.argv[1]), sys.argv[2]
def one(_):
    with urllib.request.urlopen(url, timeout=60) as r:
        return r.status == 200 and b"Hello, wrk!" in r.read()
with concurrent.futures.ThreadPoolExecutor(8) as pool:
    bad = sum(not ok for ok in pool.map(one, range(count)))
if bad:
    sys.exit("%d of %d form pages were wrong" % (bad, count))
PY
}
grep -q tobrin-server "/proc/$server_pid/cmdline" || echo "(pid $server_pid is $(tr '\0' ' ' < /proc/$server_pid/cmdline))" >&2
echo
echo "tobrin-server memory (VmRSS), form page, 8 connections:"
printf '  %-32s %s\n' "after start" "$(rss "$server_pid")"
requests 200 "$port"
printf '  %-32s %s\n' "after 200 requests" "$(rss "$server_pid")"
requests 1800 "$port"
printf '  %-32s %s\n' "after 2,000 requests" "$(rss "$server_pid")"
stop_server server_pid
start_warm_server
printf '  %-32s %s\n' "warm: after start" "$(rss "$warm_pid")"
requests 1000 "$warm_port"
printf '  %-32s %s\n' "warm: after 1,000 requests" "$(rss "$warm_pid")"
requests 9000 "$warm_port"
printf '  %-32s %s\n' "warm: after 10,000 requests" "$(rss "$warm_pid")"
