#!/bin/bash
# The whole sample of Perl's own test files (every .t of t/op, t/re, t/uni,
# t/io and t/lib of the perl source package), each run inside the server
# through Tobrin.dll and by one perl.exe per request, compared file by file.
#
#   tests/perl-suite/run.sh [JOBS]      (default: the number of processors)
#
# Files run at the same time share the server's process and so its $$, from
# which Perl's test.pl names its temporary files: with many jobs, files that
# run Perl (fresh_perl) take each other's temporary programs. The table with
# 2 jobs is the measure; more jobs show those collisions too.
#
# Prints one line per file and the table (files, same, worse, better,
# listed); the results go to build/perl-suite/results.tsv. Uses the build
# in $TOBRIN_BUILD_DIR (default build/; run ./tobrin build first).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${1:-$(nproc)}
build=${TOBRIN_BUILD_DIR:-$root/build}
for f in tobrin-server.exe Tobrin.dll perl.exe; do
    [ -f "$build/dist/$f" ] || { echo "build first: ./tobrin build (missing $build/dist/$f)" >&2; exit 1; }
done
export TOBRIN_DIST=$build/dist TOBRIN_ROOT=$root PYTHONDONTWRITEBYTECODE=1
exec python3 "$root/tests/perl-suite/run_suite.py" --jobs "$jobs" --work "$build/perl-suite"
