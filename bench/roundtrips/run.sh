#!/bin/bash
# Round trips to the wineserver per request: hello.pl and form.pl (CGI.pm)
# with a fresh interpreter per request, the same in warm mode
# (PreloadModules "strict warnings CGI HTML::Entities"), and a static 1 KB
# file. Each is a request Wine's server answers for a thread (a handle's
# file descriptor, a console mode, a registry key, a socket's state...): under
# load their number, not their work, is the wineserver's cost.
#
#   bench/roundtrips/run.sh [REQUESTS [OPTION...]]     (default 50 per page)
#
# OPTIONs go to roundtrips.py, e.g. --kinds 20 to list twenty kinds of
# request per page instead of six.
#
# Runs a wineserver of its own with its trace on (-d1), in a Wine prefix of
# its own (the project prefix's registry copied, its drive shared), and
# counts the requests in the trace (bench/roundtrips/roundtrips.py). Uses the
# build in $TOBRIN_BUILD_DIR (default build/; run ./tobrin build first).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
requests=${1:-50}
shift $(( $# > 0 ? 1 : 0 ))
build=${TOBRIN_BUILD_DIR:-$root/build}
dist=$build/dist
for f in tobrin-server.exe Tobrin.dll; do
    [ -f "$dist/$f" ] || { echo "build first: ./tobrin build (missing $dist/$f)" >&2; exit 1; }
done
. "$root/tools/wine-env.sh"
"$root/tools/wine-prefix.sh" >/dev/null

work=$(mktemp -d /tmp/tobrin-roundtrips.XXXXXX)
wineserver_pid=
cleanup() {
    if [ -n "$wineserver_pid" ]; then
        WINEPREFIX="$work/prefix" wineserver -k 2>/dev/null || true
        wait "$wineserver_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/prefix" "$work/site"
(cd "$WINEPREFIX" && tar --exclude=./drive_c -cf - .) | (cd "$work/prefix" && tar -xf -)
ln -s "$WINEPREFIX/drive_c" "$work/prefix/drive_c"
export WINEPREFIX=$work/prefix
cp "$root/examples/hello.pl" "$root/examples/form.pl" "$work/site/"
{ echo static; head -c 1017 /dev/zero | tr '\0' x; } > "$work/site/static.txt"
printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane\\Tobrin]\r\n"PreloadModules"="strict warnings CGI HTML::Entities"\r\n' \
    > "$work/warm.reg"

wineserver -f -p -d1 2> "$work/trace" &
wineserver_pid=$!
wine cmd /c exit </dev/null >/dev/null 2>&1   # Wine's services start here, not inside a count
echo "cores: $(nproc); $(wine --version)"
python3 "$root/bench/roundtrips/roundtrips.py" --dist "$dist" --root "$work/site" --work "$work" \
    --trace "$work/trace" --warm-reg "$work/warm.reg" --requests "$requests" "$@"
