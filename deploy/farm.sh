#!/bin/bash
# A Tobrin farm on one machine: several tobrin-server instances on loopback
# behind nginx as the load balancer.
#
#   deploy/farm.sh run [--instances N] [--port P] [--root DIR] [--run DIR]
#                      [--processes K]
#       starts N instances (default 3) on 127.0.0.1:P+1 ... P+N, each a
#       supervisor with K serving processes (default 1), and nginx on
#       127.0.0.1:P (default 8080), serving DIR (default examples/) until
#       Ctrl-C, then stops them all. An instance that ends is said and taken
#       out, the others keep serving. Build first (./tobrin build).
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

# The runner's processes, for the exit trap (which runs after run() has
# returned): pid -> what it is.
declare -A FARM_PROCESSES=()
FARM_NGINX=""

stop_all() {
    trap - INT TERM EXIT
    local pid
    # The instances finish the requests in flight, then exit; nginx finishes
    # its open requests (QUIT is its graceful stop).
    for pid in "${!FARM_PROCESSES[@]}"; do
        if [ "$pid" = "$FARM_NGINX" ]; then kill -QUIT "$pid" 2>/dev/null || true
        else kill -INT "$pid" 2>/dev/null || true; fi
    done
    wait 2>/dev/null || true
}

run() {
    local instances=3 port=8080 site="$ROOT/examples" run_dir="" processes=1
    while [ $# -gt 0 ]; do
        case "$1" in
            --instances) instances=$2; shift 2 ;;
            --port) port=$2; shift 2 ;;
            --root) site=$2; shift 2 ;;
            --run) run_dir=$2; shift 2 ;;
            --processes) processes=$2; shift 2 ;;
            *) echo "farm.sh run: unknown option $1" >&2; exit 2 ;;
        esac
    done
    local server="${TOBRIN_BUILD_DIR:-$ROOT/build}/dist/tobrin-server.exe"
    [ -f "$server" ] || { echo "farm.sh: $server is missing (run ./tobrin build)" >&2; exit 1; }
    command -v nginx >/dev/null || { echo "farm.sh: nginx is missing (Debian package nginx)" >&2; exit 1; }
    run_dir=${run_dir:-$(mktemp -d "${TMPDIR:-/tmp}/tobrin-farm.XXXXXX")}
    mkdir -p "$run_dir"
    site=$(cd "$site" && pwd)

    local upstreams=() i p pid ended status
    trap stop_all EXIT
    trap 'exit 0' INT TERM
    for ((i = 1; i <= instances; i++)); do
        p=$((port + i))
        "$ROOT/tools/wine-run" "$server" --processes "$processes" --bind 127.0.0.1 --port "$p" --root "Z:$site" \
            --access-log "Z:$run_dir/instance-$p-access.log" 2>"$run_dir/instance-$p.log" &
        FARM_PROCESSES[$!]="instance 127.0.0.1:$p"
        echo $! >"$run_dir/instance-$p.pid"
        upstreams+=("127.0.0.1:$p")
    done
    config "127.0.0.1:$port" "$run_dir" "${upstreams[@]}" >"$run_dir/nginx.conf"
    nginx -e "$run_dir/nginx-error.log" -p "$run_dir" -c "$run_dir/nginx.conf" &
    FARM_NGINX=$!
    FARM_PROCESSES[$!]="nginx"
    echo "farm: http://127.0.0.1:$port/ -> ${upstreams[*]} (logs and pid files in $run_dir); Ctrl-C stops it" >&2
    # An instance that ends (stopped as README says: Ctrl-C to its pid, or
    # --max-requests) is taken out: nginx passes its share to the others,
    # which keep serving. The farm stops when nginx ends or no instance is left.
    while :; do
        status=0
        wait -n -p ended "${!FARM_PROCESSES[@]}" || status=$?
        [ -n "${ended:-}" ] || continue
        echo "farm: ${FARM_PROCESSES[$ended]} (pid $ended) ended with status $status" >&2
        unset "FARM_PROCESSES[$ended]"
        if [ "$ended" = "$FARM_NGINX" ]; then
            echo "farm: nginx is gone; stopping the instances" >&2
            exit 1
        fi
        if [ ${#FARM_PROCESSES[@]} -le 1 ]; then
            echo "farm: no instance is left; stopping nginx" >&2
            exit 0
        fi
        echo "farm: the other instances keep serving" >&2
        ended=""
    done
}

cmd=${1:-}
[ $# -gt 0 ] && shift
case "$cmd" in
    config) config "$@" ;;
    run) run "$@" ;;
    *) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
esac
