#!/bin/bash
# Prints the target's compile-time option lists (bincompat, then non-bincompat),
# one line each, as the TARGET preprocessor sees them. makedef.pl would
# otherwise take them from the running (host, x86_64) perl.
# Run in <src>/win32 with CFLAGS in the environment.
set -euo pipefail
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
start=$(grep -n 'static const char non_bincompat_options\[\] =' ../perl.c | cut -d: -f1)
end=$(awk -v s="$start" 'NR>=s && /;[[:space:]]*$/ {print NR; exit}' ../perl.c)
{
    echo '#include "INTERN.h"'
    echo '#include "perl.h"'
    echo 'const char *tobrin_bincompat = PL_bincompat_options;'
    sed -n "${start},${end}p" ../perl.c
} > "$tmp/opts.c"
# shellcheck disable=SC2086
i686-w64-mingw32-gcc -E -P $CFLAGS -I. -I.. -I./include "$tmp/opts.c" > "$tmp/opts.i"
perl -0777 -ne '
    sub lits { my $t = shift; my $s = ""; $s .= $1 while $t =~ /"((?:[^"\\]|\\.)*)"/g; $s =~ s/^\s+|\s+$//g; $s }
    /PL_bincompat_options\s*\[\]\s*=\s*(.*?);/s or die "no bincompat list\n";
    print lits($1), "\n";
    /non_bincompat_options\s*\[\]\s*=\s*(.*?);/s or die "no non-bincompat list\n";
    print lits($1), "\n";
' "$tmp/opts.i"
