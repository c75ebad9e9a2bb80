#!/bin/bash
# The comparison run: the same Perl scripts through Tobrin (default and warm
# mode), perl.exe as CGI through the same server, nginx + fcgiwrap, and
# Apache 2 with mod_perl 2 (PerlRun and Registry), with wrk; prints a table
# and writes build/compare/{table.txt,results.json,compare.png}.
#
#   bench/compare/run.sh [SECONDS] [--only TEXT[,TEXT...]] [--out DIR]   (default 5 s per wrk run)
#
# Installs what it needs by Debian package name, builds what is missing,
# starts and stops every server itself, and uses loopback addresses only.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

packages=(wrk nginx fcgiwrap apache2 libapache2-mod-perl2 libcgi-pm-perl gnuplot-nox)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
    if [ "$(id -u)" = 0 ]; then as_root=(); else as_root=(sudo); fi
    # The packages' own services are not started: every server here is
    # started by the benchmark with a configuration of its own.
    policy=/usr/sbin/policy-rc.d
    made_policy=0
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" tee "$policy" >/dev/null
        "${as_root[@]}" chmod 755 "$policy"
        made_policy=1
    fi
    trap '[ "$made_policy" = 1 ] && "${as_root[@]}" rm -f "$policy"' EXIT
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
    [ "$made_policy" = 1 ] && "${as_root[@]}" rm -f "$policy"
    made_policy=0
fi

"$root/tobrin" build
. "$root/tools/wine-env.sh"
. "$root/tools/wine-boot.sh"
export TOBRIN_ROOT=$root TOBRIN_DIST=${TOBRIN_DIST:-$root/build/dist}
wine_session python3 "$root/bench/compare/compare.py" "$@"
