#!/bin/bash
# Warm mode beside the default mode under concurrency: hello.pl at 1, 8 and 16
# connections, scripts that compile modules the warm server has not preloaded
# (compile.pl, app.pl) at 8 and 16 concurrent, and 1 MB uploads at 16 and 32
# connections over rounds, with the servers' CPU time and memory
# (bench/warm/warm.py says what and why).
#
#   bench/warm/run.sh [--seconds S] [--rounds N] [--per-connection N]
#                    [--hello-rounds N] [--only hello|compile|upload]
#
# Installs wrk (Debian's package) when it is missing. Uses the build in
# $TOBRIN_BUILD_DIR (default build/; run ./tobrin build first). Loopback only;
# every process started here is stopped.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TOBRIN_BUILD_DIR:-$root/build}
if ! command -v wrk >/dev/null; then
    if [ "$(id -u)" = 0 ]; then as_root=(); else as_root=(sudo); fi
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
        -o DPkg::Lock::Timeout=600 wrk >/dev/null
fi
[ -f "$build/dist/Tobrin.dll" ] || { echo "build first: ./tobrin build (missing $build/dist/Tobrin.dll)" >&2; exit 1; }
. "$root/tools/wine-env.sh"
. "$root/tools/wine-boot.sh"
export TOBRIN_ROOT=$root TOBRIN_DIST=$build/dist
wine_session python3 "$root/bench/warm/warm.py" "$@"
