#!/bin/bash
# Installs the Debian packages the build and the tests need, by package name.
# Idempotent: prints nothing and touches nothing when all are present.
set -euo pipefail
. "$(dirname "$0")/stage.sh"

PACKAGES=(
    wine wine32:i386                       # runs the Windows programs
    gcc-mingw-w64-i686 g++-mingw-w64-i686  # cross compiler (win32 and posix thread models)
    binutils-mingw-w64-i686                # windres, windmc, dlltool
    cmake make gcc g++ xz-utils            # native tools of the build
    perl perl-modules-5.36 libperl-dev     # host perl 5.36 drives Perl's own build
    googletest                             # /usr/src/googletest, cross-built by us
    curl ca-certificates                   # the tests' HTTP client
    dpkg-dev                               # dpkg-source for Debian source packages
    python3                                # the end-to-end tests
    unzip                                  # the package test unpacks like an administrator
    nginx                                  # the load balancer of the farm example and its test
    procps util-linux                      # pkill, flock
    clang-format                           # the code style check of .ci/run
    postgresql                             # the ODBC test's own database cluster (initdb, pg_ctl)
    unixodbc libodbc2:i386                 # the driver manager Wine's 32-bit odbc32 hands calls to
    odbc-postgresql:i386                   # the 32-bit PostgreSQL ODBC driver it loads
)

need_i386() { ! dpkg --print-foreign-architectures | grep -qx i386; }

missing_packages() {
    local p
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || echo "$p"
    done
}

# Source entries are derived from the machine's own binary entries.
src_list=/etc/apt/sources.list.d/tobrin-src.sources
need_src() {
    ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/
}
write_src() {
    local f
    {
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -e "$f" ] || continue
            sed -e 's/^Types: deb$/Types: deb-src/' "$f"; echo
        done
    } > "$src_list.tmp"
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list > /etc/apt/sources.list.d/tobrin-src.list
    fi
    mv "$src_list.tmp" "$src_list"
}

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

changed=0
if need_i386; then as_root dpkg --add-architecture i386; changed=1; fi
if need_src; then
    if [ "$(id -u)" = 0 ]; then write_src; else sudo bash -c "$(declare -f write_src); src_list=$src_list; write_src"; fi
    changed=1
fi
mapfile -t missing < <(missing_packages)
if [ "$changed" = 1 ] || [ "${#missing[@]}" -gt 0 ]; then
    run_stage apt-update as_root apt-get -o DPkg::Lock::Timeout=600 update
fi
if [ "${#missing[@]}" -gt 0 ]; then
    run_stage apt-install as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
fi
