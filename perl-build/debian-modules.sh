#!/bin/bash
# debian-modules.sh --versions | --install LIBDIR
# CGI.pm and its pure-Perl dependencies come from Debian's packages
# (architecture "all"); --install unpacks their perl5 folders into LIBDIR,
# --versions prints the package versions (part of the build's cache key).
set -euo pipefail
PACKAGES=(libcgi-pm-perl libhtml-tagset-perl liburi-perl)
case "${1:-}" in
    --versions)
        for p in "${PACKAGES[@]}"; do
            printf '%s=%s\n' "$p" "$(apt-cache policy "$p" | sed -n 's/^  Candidate: //p')"
        done ;;
    --install)
        lib=$2
        tmp=$(mktemp -d)
        trap 'rm -rf "$tmp"' EXIT
        (cd "$tmp" && apt-get download "${PACKAGES[@]}")
        for deb in "$tmp"/*.deb; do
            dpkg-deb -x "$deb" "$tmp/root"
        done
        cp -r "$tmp/root/usr/share/perl5/." "$lib/"
        test -f "$lib/CGI.pm" ;;
    *) echo "usage: $0 --versions | --install LIBDIR" >&2; exit 2 ;;
esac
