#!/bin/bash
# Creates the private Wine prefix when it is missing.
set -euo pipefail
. "$(dirname "$0")/stage.sh"
. "$(dirname "$0")/wine-env.sh"
if [ ! -f "$WINEPREFIX/system.reg" ] || [ ! -f "$WINEPREFIX/.tobrin-ready" ]; then
    rm -rf "$WINEPREFIX"
    run_stage wine-prefix wineboot -i
    wineserver -w
    touch "$WINEPREFIX/.tobrin-ready"
fi
