#!/bin/bash
# Benchmark of tobrin-server.exe (under Wine) beside nginx, with wrk.
#
#   bench/server/run.sh [SECONDS]      (default 10 s per run)
#
# Measures requests per second of the tests' echo ISAPI extension with 1 and
# 8 persistent connections (its responses have no length and go out in
# chunks) and with 1 connection per request (Connection: close), of a small
# static file with 1 and 8 persistent connections, and of the same static
# file from nginx, in the same run; then the echo extension's rate at 1
# connection as a ratio of the static file's. Installs wrk and nginx (Debian's packages) when they are missing. Uses
# the build in $TOBRIN_BUILD_DIR (default build/; run ./tobrin build first).
# Only loopback addresses are used; every process started here is stopped.
# The server runs one process (--no-supervisor); TOBRIN_SERVER_PROCESSES=N
# runs it as a supervisor with N serving processes instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-10}
build=${TOBRIN_BUILD_DIR:-$root/build}
dist=$build/dist
server_mode=(--no-supervisor)
[ -n "${TOBRIN_SERVER_PROCESSES:-}" ] && server_mode=(--processes "$TOBRIN_SERVER_PROCESSES")

for tool in wrk nginx; do
    if ! command -v "$tool" >/dev/null; then
        if [ "$(id -u)" = 0 ]; then as_root=(); else as_root=(sudo); fi
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends wrk nginx >/dev/null
        break
    fi
done
[ -f "$dist/tobrin-server.exe" ] && [ -f "$dist/tests/EchoExtension.dll" ] ||
    { echo "build first: ./tobrin build (missing $dist/tobrin-server.exe or tests/EchoExtension.dll)" >&2; exit 1; }

work=$(mktemp -d /tmp/tobrin-bench.XXXXXX)
server_pid= nginx_pid=
cleanup() {
    [ -n "$server_pid" ] && kill -INT "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    [ -n "$nginx_pid" ] && kill -QUIT "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

chmod 755 "$work"  # nginx workers read the site as another user
mkdir -p "$work/site"
head -c 1024 /dev/zero | tr '\0' 'x' > "$work/site/small.txt"
touch "$work/site/bench.echo"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# tobrin-server
. "$root/tools/wine-env.sh"
"$root/tools/wine-run" "$dist/tobrin-server.exe" "${server_mode[@]}" --bind 127.0.0.1 --port 0 --root "Z:$work/site" \
    --map ".echo=Z:$dist/tests/EchoExtension.dll" --access-log "Z:$work/access.log" \
    2> "$work/server.err" &
server_pid=$!
for _ in $(seq 100); do grep -q 'listening on' "$work/server.err" && break; sleep 0.1; done
port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/server.err")
[ -n "$port" ] || { cat "$work/server.err" >&2; exit 1; }

# nginx, serving the same folder
nginx_port=$(free_port)
cat > "$work/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
    access_log $work/nginx-access.log;
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/site;
    }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$nginx_port/small.txt" >/dev/null && break; sleep 0.1; done

# wrk counts a "read error" for every response that ends with the connection
# (as one asked for with Connection: close does); those are not failures, so
# only connect, write and time-out errors and non-2xx answers are shown.
rate() {  # rate CONNECTIONS URL [wrk options] -> requests/s
    local out
    out=$(wrk -t "$(( $1 < 4 ? $1 : 4 ))" -c "$1" -d "${seconds}s" "${@:3}" "$2")
    grep 'Non-2xx' <<<"$out" | sed 's/^/    /' >&2 || true
    sed -n 's/.*Socket errors: connect \([0-9]*\), read [0-9]*, write \([0-9]*\), timeout \([0-9]*\).*/\1 \2 \3/p' <<<"$out" |
        awk '$1 + $2 + $3 > 0 {print "    errors: connect " $1 ", write " $2 ", timeout " $3}' >&2
    awk '/Requests\/sec/ {print $2}' <<<"$out"
}

echo "cores: $(nproc); tobrin-server: $(sed -n "s/.*serving .* with \([0-9]*\) worker threads.*/\1/p" "$work/server.err") worker threads; $seconds s per run"
printf '%-44s %12s\n' "what" "requests/s"
echo_url="http://127.0.0.1:$port/bench.echo?var=SERVER_NAME"
echo1=$(rate 1 "$echo_url")
printf '%-44s %12s\n' "echo extension, 1 connection" "$echo1"
printf '%-44s %12s\n' "echo extension, 8 connections" "$(rate 8 "$echo_url")"
printf '%-44s %12s\n' "echo extension, a connection per request" "$(rate 1 "$echo_url" -H "Connection: close")"
static1=$(rate 1 "http://127.0.0.1:$port/small.txt")
printf '%-44s %12s\n' "static 1 KB file, tobrin-server, 1 conn" "$static1"
printf '%-44s %12s\n' "static 1 KB file, tobrin-server, 8 conns" "$(rate 8 "http://127.0.0.1:$port/small.txt")"
printf '%-44s %12s\n' "static 1 KB file, nginx, 1 conn" "$(rate 1 "http://127.0.0.1:$nginx_port/small.txt")"
printf '%-44s %12s\n' "static 1 KB file, nginx, 8 conns" "$(rate 8 "http://127.0.0.1:$nginx_port/small.txt")"
awk -v e="$echo1" -v s="$static1" 'BEGIN { if (s > 0) printf "echo extension / static file, 1 connection: x%.2f\n", e / s }'
