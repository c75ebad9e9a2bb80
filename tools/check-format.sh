#!/bin/bash
# check-format.sh [--fix]   checks (or, with --fix, applies) the code style of
# .clang-format on the project's C++ (the Perl build's C files keep Perl's own).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed" >&2; exit 1; }
mapfile -t files < <(git ls-files '*.cpp' '*.h' ':!perl-build/*')
if [ "${1:-}" = --fix ]; then
    clang-format -i "${files[@]}"
else
    clang-format --dry-run -Werror "${files[@]}"
fi
