#!/bin/bash
# Builds the project's Perl for 32-bit Windows from Debian's perl source
# package, and prints the folder that holds the result:
#
#   Perl56.dll  perl.exe  libperl56.a  perldll.def  include/  lib/  xs-kit/
#
# lib/ holds the core modules, HTML::Parser, CGI.pm and DBI with DBD::SQLite
# and DBD::ODBC.
#
# The result is cached under ~/.cache/tobrin/perl-<key>; the key covers the
# source package versions, the build options, the files of this folder, the
# cross compiler's and the host perl's versions, and the Debian module
# packages that go into lib/. A failed build leaves nothing under a key.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
TOBRIN_ROOT=$(cd "$HERE/.." && pwd)
. "$TOBRIN_ROOT/tools/stage.sh"
. "$HERE/options.sh"

[ "$(perl -e 'print $^V')" = "v$PERL_SOURCE_VERSION" ] ||
    die "the host perl must be $PERL_SOURCE_VERSION (it generates the target's code); found $(perl -e 'print $^V')"

src_pkg=$("$TOBRIN_ROOT/tools/fetch-debian-source.sh" "$PERL_SOURCE_PACKAGE")
parser_pkg=$("$TOBRIN_ROOT/tools/fetch-debian-source.sh" libhtml-parser-perl)
# DBI and its drivers (dbi.sh); DBI's and DBD::ODBC's Debian parts are not
# always served, and dbi.sh then applies the project's fixes itself.
dbi_pkg=$("$TOBRIN_ROOT/tools/fetch-debian-source.sh" --upstream-if-missing libdbi-perl)
sqlite_pkg=$("$TOBRIN_ROOT/tools/fetch-debian-source.sh" libdbd-sqlite3-perl)
odbc_pkg=$("$TOBRIN_ROOT/tools/fetch-debian-source.sh" --upstream-if-missing libdbd-odbc-perl)
module_debs=$("$HERE/debian-modules.sh" --versions)

mapfile -t inputs < <(find "$HERE" -type f | LC_ALL=C sort)
key=$(hash_inputs "$(basename "$src_pkg")" "$(basename "$parser_pkg")" "$module_debs" \
      "$(basename "$dbi_pkg")" "$(basename "$sqlite_pkg")" "$(basename "$odbc_pkg")" \
      "$(i686-w64-mingw32-gcc -dumpfullversion)" "$(dpkg-query -W -f='${Version}' mingw-w64-i686-dev)" \
      "$(perl -e 'print $^V')" "${inputs[@]}")
out="$TOBRIN_CACHE/perl-$key"
if [ -f "$out/.complete" ]; then echo "$out"; exit 0; fi

build() {
    # Another build of the same key may have finished while this one waited.
    [ -f "$out/.complete" ] && return 0
    work=$(mktemp -d "$TOBRIN_CACHE/perl-work.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    rm -rf "$out.tmp"
    mkdir -p "$out.tmp"
    SRC="$work/perl-$PERL_SOURCE_VERSION"
    export SRC OUT="$out.tmp" HERE BUILDOPT LIBFILES OPTIMIZE ARCHNAME CC TARGET
    JOBS=$(nproc)

    run_stage perl-unpack "$HERE/unpack-source.sh" "$src_pkg" "$SRC"
    run_stage perl-configure "$HERE/configure.sh"
    run_stage perl-core "$HERE/core.sh" "$JOBS"
    run_stage perl-unicode-tables "$HERE/unicode-tables.sh"
    run_stage perl-extensions perl "$HERE/build-extensions.pl" -j "$JOBS" --core
    run_stage perl-html-parser "$HERE/html-parser.sh" "$parser_pkg" "$JOBS"
    run_stage perl-dbi "$HERE/dbi.sh" "$dbi_pkg" "$sqlite_pkg" "$odbc_pkg" "$JOBS"
    run_stage perl-debian-modules "$HERE/debian-modules.sh" --install "$OUT/lib"
    run_stage perl-xs-kit "$HERE/xs-kit.sh"
    run_stage perl-check "$HERE/check.sh" "$OUT"

    mv "$out.tmp" "$out"
    touch "$out/.complete"
}
# The build runs in a subshell of its own (with_lock), so its trap and its
# exports end with it.
with_lock "perl-$key" build >&2
echo "$out"
