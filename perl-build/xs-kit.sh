#!/bin/bash
# xs-kit.sh — keeps in $OUT/xs-kit what build-extensions.pl needs from the
# source tree to build a module later against this Perl (./tobrin module):
# the target's Config as the host tools see it, the core typemap and
# ExtUtils::ParseXS (xsubpp). Headers and libperl56.a are in $OUT already.
set -euo pipefail
kit="$OUT/xs-kit"
rm -rf "$kit"; mkdir -p "$kit"
cp -r "$SRC/win32/tcfg" "$kit/tcfg"
cp "$SRC/lib/ExtUtils/typemap" "$kit/typemap"
cp -r "$SRC/dist/ExtUtils-ParseXS/lib" "$kit/ParseXS"
test -f "$kit/ParseXS/ExtUtils/xsubpp" -a -f "$kit/tcfg/Config.pm"
