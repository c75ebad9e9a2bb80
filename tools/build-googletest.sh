#!/bin/bash
# Cross-builds Debian's GoogleTest source (/usr/src/googletest) for i686
# Windows and installs it under the cache, keyed by the package version and
# the toolchain file. Prints the install prefix.
set -euo pipefail
. "$(dirname "$0")/stage.sh"

version=$(dpkg-query -W -f='${Version}' googletest)
key=$(hash_inputs "$version" "$TOBRIN_ROOT/cmake/toolchain-i686-mingw.cmake" "$0" \
      "$(i686-w64-mingw32-g++-posix -dumpfullversion 2>/dev/null)")
prefix="$TOBRIN_CACHE/googletest-$key"

build() {
    # Another build of the same key may have finished while this one waited.
    [ -d "$prefix" ] && return 0
    local work; work=$(mktemp -d "$TOBRIN_CACHE/googletest-build.XXXXXX")
    cmake -S /usr/src/googletest -B "$work" \
        -DCMAKE_TOOLCHAIN_FILE="$TOBRIN_ROOT/cmake/toolchain-i686-mingw.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix.tmp" \
        -Dgtest_disable_pthreads=ON -DBUILD_GMOCK=ON
    cmake --build "$work" -j"$(nproc)"
    rm -rf "$prefix.tmp"
    cmake --install "$work"
    mv "$prefix.tmp" "$prefix"
    rm -rf "$work"
}

if [ ! -d "$prefix" ]; then
    with_lock "googletest-$key" run_stage googletest build
fi
echo "$prefix"
