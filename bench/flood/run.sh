#!/bin/bash
# A normal client beside floods of idle connections: its latency, the time
# the server takes to accept the flood, and what holding it costs the
# wineserver and the serving processes, at 1,000, 5,000 and as many idle
# connections as the open-file limit allows; first connections that send
# nothing, then connections that sent half a request head.
#
#   bench/flood/run.sh [OPTION...]     (options go to flood.py, e.g. --levels 1000,8000)
#
# Runs in a Wine prefix of its own (the project prefix's registry copied,
# its drive shared) with a wineserver of its own: a flood slows every Wine
# process of its prefix. Uses the build in $TOBRIN_BUILD_DIR (default build/;
# run ./tobrin build first).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TOBRIN_BUILD_DIR:-$root/build}
export TOBRIN_DIST=$build/dist
for f in tobrin-server.exe Tobrin.dll; do
    [ -f "$TOBRIN_DIST/$f" ] || { echo "build first: ./tobrin build (missing $TOBRIN_DIST/$f)" >&2; exit 1; }
done
. "$root/tools/wine-env.sh"
"$root/tools/wine-prefix.sh" >/dev/null

work=$(mktemp -d /tmp/tobrin-flood.XXXXXX)
cleanup() {
    WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/prefix"
(cd "$WINEPREFIX" && tar --exclude=./drive_c -cf - .) | (cd "$work/prefix" && tar -xf -)
ln -s "$WINEPREFIX/drive_c" "$work/prefix/drive_c"
export WINEPREFIX=$work/prefix
echo "cores: $(nproc); $(wine --version)"
for kind in none head; do
    python3 "$root/bench/flood/flood.py" --kind "$kind" "$@"
done
