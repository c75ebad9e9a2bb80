#!/bin/bash
# module.sh PERL_DIR SITE_LIB NAME...
#
# Builds modules against the Perl build in PERL_DIR (perl-build/build.sh's
# result) and installs them into SITE_LIB (a site\lib folder). A NAME is a
# Debian source package (libtext-csv-perl: its upstream tarball with
# Debian's patch series) or the path of an unpacked CPAN distribution
# folder; pure-Perl and compiled (XS) modules alike (DBI drivers too, against
# the DBI in PERL_DIR's lib), built as
# build-extensions.pl builds the core's: each DLL against Perl56.dll, each
# module's files where MakeMaker would put them.
#
# Each build is cached under ~/.cache/tobrin/module-<name>-<key>, keyed by
# the Perl build, the module's source (package version, or the folder's
# files) and the build scripts; it prints one line per module.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../tools/stage.sh"
. "$HERE/apply-patch.sh"
. "$HERE/options.sh"
export BUILDOPT LIBFILES OPTIMIZE TARGET
[ $# -ge 3 ] || { echo "usage: $0 PERL_DIR SITE_LIB NAME..." >&2; exit 2; }
perl_dir=$(cd "$1" && pwd) site_lib=$2; shift 2
[ -f "$perl_dir/xs-kit/tcfg/Config.pm" ] || die "$perl_dir is not a finished Perl build with its xs-kit"
mkdir -p "$site_lib"

# unpack_source NAME DEST: a Debian source package's upstream tarball and
# Debian's patch series, or a copy of a distribution folder.
unpack_source() {
    local name=$1 dest=$2
    if [ -d "$name" ]; then
        cp -r "$name/." "$dest/"
        return
    fi
    local pkg=$3 tmp="$dest.unpack"
    mkdir -p "$tmp"
    tar -C "$tmp" -xf "$(ls "$pkg"/*.orig.tar.* | head -n1)"
    cp -r "$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -n1)/." "$dest/"
    rm -rf "$tmp"
    local debian
    debian=$(ls "$pkg"/*.debian.tar.* 2>/dev/null | head -n1)
    [ -n "$debian" ] || return 0
    tar -C "$dest" -xf "$debian"
    local series="$dest/debian/patches/series" patch
    [ -f "$series" ] || return 0
    local package
    package=$(basename "$pkg"); package=${package%%_*}
    while read -r patch _; do
        [ -n "$patch" ] && [ "${patch#\#}" = "$patch" ] || continue
        # What the build leaves out for Windows (dbi-patches-left-out says why).
        grep -qx "$package $patch" <(sed 's/#.*//; s/[[:space:]]*$//' "$HERE/dbi-patches-left-out") && continue
        apply_patch "$dest" "$dest/debian/patches/$patch" ||
            { echo "$name: Debian patch $patch does not apply" >&2; return 1; }
    done < "$series"
}

# dbi_driver DIR HOST: for a DBI driver (its Makefile.PL uses DBI::DBD), what
# DBI's make rules would give it: DBI's Perl part in HOST for its Makefile.PL
# to load on this machine (pure Perl, DBI_PUREPERL), DBI's headers beside its
# sources, and each <NAME>.xsi its XS includes made from DBI's Driver.xst.
dbi_driver() {
    local dir=$1 host=$2 headers="$perl_dir/lib/auto/DBI" xs name
    grep -q 'DBI::DBD' "$dir/Makefile.PL" 2>/dev/null || return 0
    [ -f "$headers/Driver.xst" ] || die "a DBI driver needs DBI's headers in $headers"
    mkdir -p "$host/auto"
    cp -r "$perl_dir/lib/DBI.pm" "$perl_dir/lib/DBI" "$host/"
    cp -r "$headers" "$host/auto/DBI"
    cp "$headers"/*.h "$dir/"
    for xs in "$dir"/*.xs; do
        [ -f "$xs" ] || continue
        for name in $(sed -n 's/^INCLUDE:[[:space:]]*\([A-Za-z0-9_]*\)\.xsi[[:space:]]*$/\1/p' "$xs"); do
            perl -pe "s/~DRIVER~/$name/g" "$headers/Driver.xst" > "$dir/$name.xsi"
        done
    done
}

for source in "$@"; do
    pkg="" label=$source
    if [ -d "$source" ]; then
        source=$(cd "$source" && pwd)
        label=$(basename "$source")
        [ -f "$source/Makefile.PL" ] || die "$source has no Makefile.PL (an unpacked CPAN distribution has one)"
        mapfile -t files < <(find "$source" -type f ! -path '*/.git/*' | LC_ALL=C sort)
        source_id=$(for f in "${files[@]}"; do printf '%s %s\n' "$(sha256sum < "$f" | cut -c1-64)" "${f#"$source"/}"; done |
                    sha256sum | cut -c1-16)
    else
        [[ $source =~ ^[a-z0-9][a-z0-9.+-]+$ ]] || die "'$source' is neither a folder nor a Debian source package name"
        pkg=$("$HERE/../tools/fetch-debian-source.sh" "$source")
        source_id=$(basename "$pkg")
    fi
    key=$(hash_inputs "$(basename "$perl_dir")" "$source_id" "$HERE/module.sh" "$HERE/apply-patch.sh" \
          "$HERE/dbi-patches-left-out" "$HERE/build-extensions.pl" \
          "$HERE/options.sh" "$(i686-w64-mingw32-gcc -dumpfullversion)")
    out="$TOBRIN_CACHE/module-$label-$key"
    # (with_lock's own locals would hide the loop's; build takes its values)
    build() {
        local source=$1 pkg=$2 label=$3 out=$4
        [ -f "$out/.complete" ] && return 0
        local work
        work=$(mktemp -d "$TOBRIN_CACHE/module-work.XXXXXX")
        trap 'rm -rf "$work"' RETURN
        rm -rf "$out.tmp"; mkdir -p "$out.tmp/lib" "$work/$label" "$work/logs"
        unpack_source "$source" "$work/$label" "$pkg"
        dbi_driver "$work/$label" "$work/host-dbi"
        # Makefile.PL questions get their defaults.
        PERL5LIB="$work/host-dbi" DBI_PUREPERL=2 \
        PERL_KIT="$perl_dir" EXT_LOGS="$work/logs" OUT="$out.tmp" PERL_MM_USE_DEFAULT=1 \
            perl "$HERE/build-extensions.pl" --ext "$work/$label" ||
            { cat "$work"/logs/*.log >&2; return 1; }
        [ -n "$(find "$out.tmp/lib" -type f)" ] || { echo "$label installed no files" >&2; return 1; }
        rm -rf "$out"; mv "$out.tmp" "$out"; touch "$out/.complete"
    }
    with_lock "module-$label-$key" build "$source" "$pkg" "$label" "$out"
    cp -r "$out/lib/." "$site_lib/"
    compiled=$(find "$out/lib" -name '*.dll' | wc -l)
    echo "$label: $(find "$out/lib" -name '*.pm' | wc -l) modules, $compiled compiled, into $site_lib"
done
