#!/bin/bash
# fetch-debian-source.sh PACKAGE
# Downloads a Debian source package (by name, through apt) into the cache and
# prints the folder that holds its files (.dsc, .orig.tar.*, .debian.tar.*).
# The version is the candidate of `apt-cache showsrc`; when its files cannot be
# downloaded (a security suite may list sources it does not serve), every other
# listed version is tried in turn.
set -euo pipefail
. "$(dirname "$0")/stage.sh"

pkg=$1
mapfile -t versions < <(apt-cache showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | sort -rV | uniq)
[ "${#versions[@]}" -gt 0 ] || die "no source package '$pkg' is known to apt (are deb-src entries set up?)"

for v in "${versions[@]}"; do
    dir="$TOBRIN_CACHE/src/${pkg}_$v"
    if [ -f "$dir/.complete" ]; then echo "$dir"; exit 0; fi
done

log="$TOBRIN_LOGS/fetch-$pkg.log"
: > "$log"
for v in "${versions[@]}"; do
    dir="$TOBRIN_CACHE/src/${pkg}_$v"
    rm -rf "$dir.tmp"; mkdir -p "$dir.tmp"
    if (cd "$dir.tmp" && apt-get source --download-only "$pkg=$v") >>"$log" 2>&1; then
        rm -rf "$dir"; mv "$dir.tmp" "$dir"; touch "$dir/.complete"
        echo "$dir"; exit 0
    fi
    rm -rf "$dir.tmp"
done
die "could not download the source of '$pkg' (tried ${versions[*]}); log: $log"
