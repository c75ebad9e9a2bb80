#!/bin/bash
# unpack-source.sh PACKAGE_DIR DEST
#
# Unpacks Debian's perl source package from PACKAGE_DIR (the .dsc with the
# upstream tarball, the regenerated-Configure component and Debian's
# changes) into DEST and applies Debian's patch series in its order, among
# them Debian's security fixes. A patch named in debian-patches-left-out is
# not applied; that file gives the reason for each. The names applied are
# written to DEST/debian-patches-applied.
set -euo pipefail
pkg=$1 dest=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/apply-patch.sh"
dsc=$(find "$pkg" -maxdepth 1 -name '*.dsc' | head -n 1)
[ -n "$dsc" ] || { echo "no .dsc in $pkg" >&2; exit 1; }
dpkg-source --skip-patches -x "$dsc" "$dest"

series="$dest/debian/patches/series"
mapfile -t left_out < <(sed 's/#.*//' "$here/debian-patches-left-out" | awk 'NF { print $1 }')
mapfile -t names < <(sed 's/#.*//' "$series" | awk 'NF { print $1 }')
for name in "${left_out[@]}"; do
    printf '%s\n' "${names[@]}" | grep -qxF "$name" ||
        { echo "debian-patches-left-out names $name, which the series does not hold" >&2; exit 1; }
done
: > "$dest/debian-patches-applied"
for name in "${names[@]}"; do
    if printf '%s\n' "${left_out[@]}" | grep -qxF "$name"; then
        echo "left out: $name"
        continue
    fi
    apply_patch "$dest" "$dest/debian/patches/$name" ||
        { echo "Debian patch $name does not apply" >&2; exit 1; }
    echo "$name" >> "$dest/debian-patches-applied"
done
echo "applied $(wc -l < "$dest/debian-patches-applied") of ${#names[@]} Debian patches from $(basename "$dsc")"
