#!/bin/bash
# A Tobrin farm on one machine: several tobrin-server instances on loopback
# behind nginx as the load balancer.
#
#   deploy/farm.sh run [--instances N] [--port P] [--root DIR] [--run DIR]
#       starts N instances (default 3) on 127.0.0.1:P+1 ... P+N and nginx on
#       127.0.0.1:P (default 8080), serving DIR (default examples/) until
#       Ctrl-C, then stops them all. Build first (./tobrin build).
#   deploy/farm.sh config LISTEN RUN ADDR:PORT...
#       prints the nginx configuration for those instances, with nginx's
#       files (pid, logs, temporary files) in the folder RUN.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$HERE")

config() {
    [ $# -ge 3 ] || { echo "usage: farm.sh config LISTEN RUN ADDR:PORT..." >&2; exit 2; }
    local listen=$1 run=$2 servers="" upstream
    shift 2
    for upstream in "$@"; do
        servers+="        server $upstream max_fails=1 fail_timeout=10s;"$'\n'
    done
    local text
    text=$(<"$HERE/nginx-farm.conf.in")
    text=${text//@USER@/$(id -un) $(id -gn)}
    text=${text//@RUN@/$run}
    text=${text//@LISTEN@/$listen}
    text=${text//@SERVERS@/${servers%$'\n'}}
    printf '%s\n' "$text"
}

run() {
    local instances=3 port=8080 site="$ROOT/examples" run_dir=""
    while [ $# -gt 0 ]; do
        case "$1" in
            --instances) instances=$2; shift 2 ;;
            --port) port=$2; shift 2 ;;
            --root) site=$2; shift 2 ;;
            --run) run_dir=$2; shift 2 ;;
            *) echo "farm.sh run: unknown option $1" >&2; exit 2 ;;
        esac
    done
    local server="${TOBRIN_BUILD_DIR:-$ROOT/build}/dist/tobrin-server.exe"
    [ -f "$server" ] || { echo "farm.sh: $server is missing (run ./tobrin build)" >&2; exit 1; }
    command -v nginx >/dev/null || { echo "farm.sh: nginx is missing (Debian package nginx)" >&2; exit 1; }
    run_dir=${run_dir:-$(mktemp -d "${TMPDIR:-/tmp}/tobrin-farm.XXXXXX")}
    mkdir -p "$run_dir"
    site=$(cd "$site" && pwd)

    local pids=() upstreams=() i p
    stop_all() {
        trap - INT TERM EXIT
        # The instances finish the requests in flight, then exit.
        [ ${#pids[@]} -gt 0 ] && kill -INT "${pids[@]}" 2>/dev/null
        wait 2>/dev/null || true
    }
    trap stop_all EXIT
    trap 'exit 0' INT TERM
    for ((i = 1; i <= instances; i++)); do
        p=$((port + i))
        "$ROOT/tools/wine-run" "$server" --bind 127.0.0.1 --port "$p" --root "Z:$site" \
            --access-log "Z:$run_dir/instance-$p-access.log" 2>"$run_dir/instance-$p.log" &
        pids+=($!)
        upstreams+=("127.0.0.1:$p")
    done
    config "127.0.0.1:$port" "$run_dir" "${upstreams[@]}" >"$run_dir/nginx.conf"
    nginx -e "$run_dir/nginx-error.log" -p "$run_dir" -c "$run_dir/nginx.conf" &
    pids+=($!)
    echo "farm: http://127.0.0.1:$port/ -> ${upstreams[*]} (logs in $run_dir); Ctrl-C stops it" >&2
    wait -n "${pids[@]}" || true
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case "$cmd" in
    config) config "$@" ;;
    run) run "$@" ;;
    *) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac
