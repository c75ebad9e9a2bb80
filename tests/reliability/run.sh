#!/bin/bash
# The whole soak and fault suite: builds what is missing, then runs
# soak.py (10,000 requests at 64 concurrent, faults under load, 3,000 fuzz
# cases by default; its options pass through, e.g. --requests 20000).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
"$ROOT/tobrin" build
. "$ROOT/tools/wine-env.sh"
. "$ROOT/tools/wine-boot.sh"
export TOBRIN_ROOT=$ROOT TOBRIN_DIST=${TOBRIN_DIST:-$ROOT/build/dist}
wine_session python3 "$ROOT/tests/reliability/soak.py" "$@"
