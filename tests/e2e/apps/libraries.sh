#!/bin/bash
# The applications' library folder, as a site would fill it: the Debian
# packages of the frameworks below and every package they depend on,
# downloaded (apt-get download) and unpacked (dpkg-deb -x), their pure-Perl
# modules copied into one folder. Packages with compiled parts are left out
# (this Perl has its own compiled modules, and the applications use the
# pure-Perl form where a module has one), except the Perl files of those
# named in PURE_PERL_PARTS, whose modules have a documented pure-Perl switch,
# and those named in COMPILED (a compiled module without a pure-Perl form),
# which perl-build/module.sh builds against the project's Perl in PERL_DIR.
# Cached under ~/.cache/tobrin/app-libraries-<key>, the key made of the
# packages' versions and the Perl build. Prints the folder.
#
#   libraries.sh PERL_DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 PERL_DIR" >&2; exit 2; }
perl_dir=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
FRAMEWORKS=(libmojolicious-perl libplack-perl libdancer2-perl libcgi-application-perl libhtml-mason-perl)
# Params::Validate: PARAMS_VALIDATE_IMPLEMENTATION=PP.
PURE_PERL_PARTS=(libparams-validate-perl)
# Clone, which Dancer2 needs.
COMPILED=(libclone-perl)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tobrin

closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
              --no-replaces --no-enhances "${FRAMEWORKS[@]}" | grep -E '^lib[a-z0-9.+-]*-perl$' | sort -u)
[ -n "$closure" ] || { echo "apt-cache knows none of ${FRAMEWORKS[*]} (apt-get update first)" >&2; exit 1; }
# "package version architecture", one line per package.
records=$(apt-cache show --no-all-versions $closure |
              awk '/^Package:/ {p = $2} /^Version:/ {v = $2} /^Architecture:/ {a = $2} /^$/ {if (p) print p, v, a; p = ""}
                   END {if (p) print p, v, a}')
chosen=()
listing=""
while read -r package version arch; do
    # The project's Perl has CGI.pm (from the same Debian package) already.
    [ "$package" = libcgi-pm-perl ] && continue
    if [ "$arch" = all ] || [[ " ${PURE_PERL_PARTS[*]} " == *" $package "* ]]; then
        chosen+=("$package")
        listing+="$package=$version"$'\n'
    fi
done <<<"$records"
listing+="compiled ${COMPILED[*]} against $(basename "$perl_dir")"$'\n'
key=$(printf '%s' "$listing" | sha256sum | cut -c1-16)
folder=$cache/app-libraries-$key
mkdir -p "$cache/locks"
# One run at a time makes the folder (both test modes start at once; the
# source fetches of module.sh share a folder too).
exec 9>"$cache/locks/app-libraries.lock"
flock 9
if [ ! -f "$folder/.complete" ]; then
    work=$(mktemp -d "$cache/app-libraries-work.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    (cd "$work" && apt-get download -o DPkg::Lock::Timeout=600 "${chosen[@]}" >download.log 2>&1) ||
        { cat "$work/download.log" >&2; exit 1; }
    mkdir -p "$work/tree" "$work/lib"
    for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$work/tree"; done
    cp -r "$work/tree/usr/share/perl5/." "$work/lib/"
    # The Perl files of the packages with a pure-Perl switch, not their
    # compiled libraries.
    for arch_lib in "$work"/tree/usr/lib/*/perl5/*; do
        [ -d "$arch_lib" ] || continue
        (cd "$arch_lib" && find . -name '*.pm' -not -path './auto/*' -exec cp --parents {} "$work/lib/" \;)
    done
    "$here/../../../perl-build/module.sh" "$perl_dir" "$work/lib" "${COMPILED[@]}" >"$work/module.log" 2>&1 ||
        { cat "$work/module.log" >&2; exit 1; }
    printf '%s' "$listing" >"$work/lib/PACKAGES"
    touch "$work/lib/.complete"
    rm -rf "$folder"
    mv -T "$work/lib" "$folder"
fi
echo "$folder"
