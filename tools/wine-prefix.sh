#!/bin/bash
# Creates the private Wine prefix when it is missing. Two commands started at
# once on a fresh machine (a build and a server, or two builds) would both
# see it missing and boot into one folder, leaving it broken: the creation
# runs under a lock beside the prefix, and the second one finds it ready.
set -euo pipefail
. "$(dirname "$0")/stage.sh"
. "$(dirname "$0")/wine-env.sh"
ready() { [ -f "$WINEPREFIX/system.reg" ] && [ -f "$WINEPREFIX/.tobrin-ready" ]; }
if ! ready; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if ! ready; then
        rm -rf "$WINEPREFIX"
        run_stage wine-prefix wineboot -i
        wineserver -w
        touch "$WINEPREFIX/.tobrin-ready"
    fi
    exec 9>&-
fi
