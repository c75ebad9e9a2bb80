#!/bin/bash
# html-parser.sh SOURCE_PACKAGE_DIR JOBS
# HTML::Parser (needed by HTML::Entities, which CGI.pm's HTML helpers use) is
# a compiled extension: build it from Debian's source package like the core
# extensions.
set -euo pipefail
pkg=$1 jobs=$2
orig=$(ls "$pkg"/libhtml-parser-perl_*.orig.tar.* | head -n1)
work="$SRC/ext-debian"
rm -rf "$work"; mkdir -p "$work"
tar -C "$work" -xf "$orig"
dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n1)
mv "$dir" "$work/HTML-Parser"
perl "$HERE/build-extensions.pl" -j "$jobs" --ext "$work/HTML-Parser"
