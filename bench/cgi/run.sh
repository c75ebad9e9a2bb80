#!/bin/bash
# Scripts served inside the web server by Tobrin.dll beside the same scripts
# run as one perl.exe process per request (bench/cgi/cgi_driver.py), in one
# run, with wrk; then hello.pl's requests per second at 1 connection beside
# its RunScript cycle (bench/ScriptHost, the script host alone, no server),
# as the time per request over the cycle; then the server's memory after 200
# and 2,000 requests of the CGI.pm form page.
#
#   bench/cgi/run.sh [SECONDS]      (default 10 s per wrk run)
#
# Pages: examples/hello.pl and examples/form.pl?name=... (CGI.pm), each with
# 1 and 8 connections. wrk keeps its connections: the server keeps them
# (script responses without a length go out in chunks); the perl.exe driver
# answers each request as a CGI server of its own does. Installs wrk
# (Debian's package) when it is missing. Uses the build in $TOBRIN_BUILD_DIR
# (default build/; run ./tobrin build first). Only loopback addresses are
# used; every process started here is stopped.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-10}
build=${TOBRIN_BUILD_DIR:-$root/build}
dist=$build/dist

if ! command -v wrk >/dev/null; then
    if [ "$(id -u)" = 0 ]; then as_root=(); else as_root=(sudo); fi
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends wrk >/dev/null
fi
for f in tobrin-server.exe Tobrin.dll perl.exe; do
    [ -f "$dist/$f" ] || { echo "build first: ./tobrin build (missing $dist/$f)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/tobrin-cgi-bench.XXXXXX)
server_pid= driver_pid=
stop_server() {
    if [ -n "$server_pid" ]; then
        kill -INT "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || echo "(tobrin-server exited with status $? when stopped)" >&2
        grep -h -m1 '^wine: Unhandled\|^Unhandled exception' "$work/server.err" "$work/server.out" >&2 || true
    fi
    server_pid=
}
cleanup() {
    stop_server
    if [ -n "$driver_pid" ]; then kill "$driver_pid" 2>/dev/null; wait "$driver_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

. "$root/tools/wine-env.sh"
examples="$root/examples"
form="form.pl?name=wrk&colour=red&colour=blue"

# port_of FILE PROGRAM: the port a program printed it listens on.
port_of() {
    for _ in $(seq 300); do grep -q 'listening on' "$1" && break; sleep 0.1; done
    sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$1" | head -1 | grep . ||
        { echo "$2 did not start:" >&2; cat "$1" >&2; exit 1; }
}

start_server() {
    "$root/tools/wine-run" "$dist/tobrin-server.exe" --bind 127.0.0.1 --port 0 --root "Z:$examples" \
        --map ".pl=Z:$dist/Tobrin.dll" --access-log "Z:$work/access.log" > "$work/server.out" 2> "$work/server.err" &
    server_pid=$!
    port=$(port_of "$work/server.err" tobrin-server)
}

python3 "$root/bench/cgi/cgi_driver.py" --root "$examples" --perl "$dist/perl.exe" 2> "$work/driver.err" &
driver_pid=$!
driver_port=$(port_of "$work/driver.err" cgi-driver)
start_server

# wrk counts a response that ends with its connection's close as a read
# error too, so read errors are shown only when they outnumber the requests.
rate() {  # rate CONNECTIONS URL -> requests/s
    local out
    out=$(wrk -t "$(( $1 < 4 ? $1 : 4 ))" -c "$1" -d "${seconds}s" --timeout 30s "$2")
    awk -v url="$2" '
        / requests in / { done = $1 }
        /Non-2xx/ { print "    " url ": " $0 > "/dev/stderr" }
        /Socket errors/ { gsub(",", ""); if ($4 + $8 + $10 > 0 || $6 > done) print "    " url ": " $0 > "/dev/stderr" }
        /Requests\/sec/ { print $2 }' <<<"$out"
}

# Warm both fronts (first loads of Perl's library files, CGI.pm).
for url in "http://127.0.0.1:$port/$form" "http://127.0.0.1:$driver_port/$form"; do
    curl -sf -o /dev/null "$url" || { echo "no answer from $url" >&2; exit 1; }
done

echo "cores: $(nproc); tobrin-server threads: default; $seconds s per run"
printf '%-40s %16s %16s\n' "page, connections" "in the server" "perl.exe each"
for page in hello.pl "$form"; do
    for c in 1 8; do
        in_server=$(rate "$c" "http://127.0.0.1:$port/$page")
        [ "$page" = hello.pl ] && [ "$c" = 1 ] && hello1=$in_server
        printf '%-40s %16s %16s\n' "${page%%\?*}, $c" "$in_server" "$(rate "$c" "http://127.0.0.1:$driver_port/$page")"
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

# Memory: a fresh server, its resident set after start, 200 and 2,000 form pages.
stop_server
start_server
rss() { awk '/^VmRSS/ {print $2 " kB"}' "/proc/$server_pid/status"; }
requests() {  # requests COUNT: COUNT form pages over 8 connections, each checked
    python3 - "$1" "http://127.0.0.1:$port/$form" <<'PY'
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
printf '  %-22s %s\n' "after start" "$(rss)"
requests 200
printf '  %-22s %s\n' "after 200 requests" "$(rss)"
requests 1800
printf '  %-22s %s\n' "after 2,000 requests" "$(rss)"
