#!/bin/bash
# The script host's request cycle under Wine (see ScriptHostBench.cpp):
#
#   bench/ScriptHost/run.sh [cycle|scale|memory|all] [seconds per scaling run]
#   bench/ScriptHost/run.sh script FILE [count]      (FILE: a Windows path)
#
# Uses the build in $TOBRIN_BUILD_DIR (default build/; run ./tobrin build
# first). Prints the machine's core count beside the figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${TOBRIN_BUILD_DIR:-$root/build}
[ -f "$build/dist/ScriptHostBench.exe" ] ||
    { echo "build first: ./tobrin build (missing $build/dist/ScriptHostBench.exe)" >&2; exit 1; }
echo "cores: $(nproc)"
cd "$build/dist"
if [ "${1:-}" = script ]; then
    exec "$root/tools/wine-run" ./ScriptHostBench.exe "$@"
fi
exec "$root/tools/wine-run" ./ScriptHostBench.exe "${1:-all}" "${2:-5}"
