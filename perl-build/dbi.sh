#!/bin/bash
# dbi.sh DBI_PKG SQLITE_PKG ODBC_PKG JOBS
#
# DBI, DBD::SQLite (with its bundled SQLite) and DBD::ODBC (against Windows'
# odbc32) from their Debian source packages, built against Perl56.dll like
# the core extensions, into $OUT/lib. DBI's headers and Driver.xst go into
# lib/auto/DBI/, where drivers built later find them.
#
# A source package whose Debian part is served gets its patch series
# applied whole (but what dbi-patches-left-out names, with the reason); one
# served as the upstream tarball alone gets the project's own fixes,
# dbi-fixes/<package>/<version>/*.patch in the order of its series file:
# the fixes Debian's changelog lists for that version, one per fix.
#
# The result is cached under ~/.cache/tobrin/dbi-<key>, keyed by what it is
# built from: the sources, the fixes, this script and build-extensions.pl,
# Perl's headers and export list (its binary interface), the build options
# and the cross compiler. A change to the Perl build that leaves the
# interface alone rebuilds none of it (SQLite alone is about 50 s of
# compiling).
set -euo pipefail
dbi_pkg=$1 sqlite_pkg=$2 odbc_pkg=$3 jobs=$4
. "$HERE/../tools/stage.sh"
. "$HERE/apply-patch.sh"

mapfile -t inputs < <(find "$HERE/dbi-fixes" "$OUT/include" -type f | LC_ALL=C sort)
key=$(hash_inputs "$(basename "$dbi_pkg")" "$(basename "$sqlite_pkg")" "$(basename "$odbc_pkg")" \
      "$HERE/dbi.sh" "$HERE/apply-patch.sh" "$HERE/build-extensions.pl" "$HERE/options.sh" "$HERE/dbi-patches-left-out" \
      "$OUT/perldll.def" "$(i686-w64-mingw32-gcc -dumpfullversion)" "${inputs[@]}")
cache="$TOBRIN_CACHE/dbi-$key"

# unpack PKG_DIR DEST: the upstream tarball, then Debian's series or the
# project's fixes for that version.
unpack() {
    local pkg=$1 dest=$2 name version series
    name=$(basename "$pkg"); version=${name#*_}; name=${name%%_*}
    mkdir -p "$dest.unpack"
    tar -C "$dest.unpack" -xf "$(ls "$pkg"/*.orig.tar.* | head -n1)"
    mv "$dest.unpack"/* "$dest"; rmdir "$dest.unpack"
    if [ -f "$pkg/.upstream-only" ]; then
        local fixes="$HERE/dbi-fixes/$name/$version"
        [ -f "$fixes/series" ] || {
            echo "$name $version is served without its Debian part, and dbi-fixes/$name/$version holds" \
                 "no fixes for it: write the fixes its changelog lists (or an empty series)" >&2; return 1; }
        while read -r patch; do
            [ -n "$patch" ] && [ "${patch#\#}" = "$patch" ] || continue
            apply_patch "$dest" "$fixes/$patch" ||
                { echo "$name: $patch does not apply" >&2; return 1; }
            echo "$name $version: applied $patch"
        done < "$fixes/series"
        return 0
    fi
    tar -C "$dest" -xf "$(ls "$pkg"/*.debian.tar.* | head -n1)"
    series="$dest/debian/patches/series"
    [ -f "$series" ] || return 0
    while read -r patch _; do
        [ -n "$patch" ] && [ "${patch#\#}" = "$patch" ] || continue
        if grep -qx "$name $patch" <(sed 's/#.*//; s/[[:space:]]*$//' "$HERE/dbi-patches-left-out"); then
            echo "$name $version: left out Debian patch $patch"
            continue
        fi
        apply_patch "$dest" "$dest/debian/patches/$patch" ||
            { echo "$name: Debian patch $patch does not apply" >&2; return 1; }
        echo "$name $version: applied Debian patch $patch"
    done < "$series"
}

build() {
    [ -f "$cache/.complete" ] && return 0
    local work="$SRC/ext-dbi"
    rm -rf "$work" "$cache.tmp"
    mkdir -p "$work" "$cache.tmp/lib"
    unpack "$dbi_pkg" "$work/DBI"
    unpack "$sqlite_pkg" "$work/DBD-SQLite"
    unpack "$odbc_pkg" "$work/DBD-ODBC"

    OUT="$cache.tmp" perl "$HERE/build-extensions.pl" -j "$jobs" --ext "$work/DBI"
    # What drivers compile against (DBI's own Makefile installs these).
    local headers="$cache.tmp/lib/auto/DBI"
    cp "$work"/DBI/*.h "$work/DBI/Driver.xst" "$headers/"

    # The drivers' Makefile.PL load DBI::DBD on this machine: DBI's Perl
    # part, pure Perl, with the headers where DBI::DBD looks for them.
    local host="$work/host-dbi"
    mkdir -p "$host/auto"
    cp -r "$work/DBI/DBI.pm" "$work/DBI/lib/DBI" "$host/"
    cp -r "$headers" "$host/auto/DBI"
    local driver base
    for driver in SQLite ODBC; do
        base="$work/DBD-$driver"
        # The driver's XS glue from DBI's template (DBI::DBD's make rule),
        # and DBI's headers beside its sources.
        perl -pe "s/~DRIVER~/$driver/g" "$headers/Driver.xst" > "$base/$driver.xsi"
        cp "$headers"/*.h "$base/"
    done
    PERL5LIB="$host" DBI_PUREPERL=2 PERL_MM_USE_DEFAULT=1 OUT="$cache.tmp" \
        perl "$HERE/build-extensions.pl" -j 2 --ext "$work/DBD-SQLite" "$work/DBD-ODBC"

    test -f "$cache.tmp/lib/auto/DBI/DBI.dll" -a -f "$cache.tmp/lib/auto/DBD/SQLite/SQLite.dll" \
         -a -f "$cache.tmp/lib/auto/DBD/ODBC/ODBC.dll" -a -f "$cache.tmp/lib/DBD/ODBC.pm"
    rm -rf "$cache"
    mv "$cache.tmp" "$cache"
    touch "$cache/.complete"
}
with_lock "dbi-$key" build
cp -r "$cache/lib/." "$OUT/lib/"
echo "DBI and drivers from $cache"
