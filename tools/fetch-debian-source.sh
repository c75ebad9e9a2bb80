#!/bin/bash
# fetch-debian-source.sh [--upstream-if-missing] PACKAGE
# Downloads a Debian source package (by name, through apt) into the cache and
# prints the folder that holds its files (.dsc, .orig.tar.*, .debian.tar.*).
# With --upstream-if-missing, a version whose upstream tarball is served but
# whose Debian part (.dsc, .debian.tar.*) is not is taken with the tarball
# alone (apt checks it against the archive's checksums); the folder then
# holds a file .upstream-only, and the caller applies the fixes Debian's
# changelog lists for that version itself.
# The newest version that `apt-cache showsrc` lists and that can be
# downloaded is taken: versions are tried newest first, a cached one ends the
# search. A suite may list sources it does not serve; a version that failed
# to download is not asked for again for a day, so that builds stay quick
# and still pick the newer version up once it is served.
set -euo pipefail
. "$(dirname "$0")/stage.sh"

upstream_ok=0
if [ "${1:-}" = --upstream-if-missing ]; then upstream_ok=1; shift; fi
pkg=$1
mapfile -t versions < <(apt-cache showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | sort -rV | uniq)
[ "${#versions[@]}" -gt 0 ] || die "no source package '$pkg' is known to apt (are deb-src entries set up?)"

log="$TOBRIN_LOGS/fetch-$pkg.log"
mkdir -p "$TOBRIN_CACHE/src"

# Two fetches of one package at once (two tests, two clones) would share its
# .tmp folder: one would empty it under the other's download and mark the
# version unavailable. One at a time; the second finds the first's result.
fetch() {
    : > "$log"
    for v in "${versions[@]}"; do
        dir="$TOBRIN_CACHE/src/${pkg}_$v"
        if [ -f "$dir/.complete" ]; then echo "$dir"; exit 0; fi
        if [ "$upstream_ok" = 0 ] && [ -n "$(find "$dir.unavailable" -mmin -1440 2>/dev/null)" ]; then
            echo "$pkg $v: could not be downloaded within the last day, not tried" >>"$log"
            continue
        fi
        rm -rf "$dir.tmp"; mkdir -p "$dir.tmp"
        if (cd "$dir.tmp" && apt-get source --download-only "$pkg=$v") >>"$log" 2>&1; then
            rm -rf "$dir" "$dir.unavailable"; mv "$dir.tmp" "$dir"; touch "$dir/.complete"
            echo "$dir"; exit 0
        fi
        if [ "$upstream_ok" = 1 ] && compgen -G "$dir.tmp/*.orig.tar.*" >/dev/null &&
           ! compgen -G "$dir.tmp/*.debian.tar.*" >/dev/null; then
            echo "$pkg $v: only the upstream tarball is served" >>"$log"
            touch "$dir.tmp/.upstream-only"
            rm -rf "$dir"; mv "$dir.tmp" "$dir"; touch "$dir/.complete"
            echo "$dir"; exit 0
        fi
        rm -rf "$dir.tmp"
        touch "$dir.unavailable"
    done
    die "could not download the source of '$pkg' (tried ${versions[*]}); log: $log"
}
with_lock "src-$pkg" fetch
