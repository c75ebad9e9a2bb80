# Environment of the project's private Wine prefix (sourced, not run).
# The prefix lives in the cache, keyed by the Wine version; it is created on
# first use by tools/wine-prefix.sh.
TOBRIN_CACHE=${TOBRIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tobrin}
if [ -z "${WINEPREFIX:-}" ]; then
    _wine_version=$(wine --version 2>/dev/null | tr -c 'A-Za-z0-9.\n' '_')
    export WINEPREFIX="$TOBRIN_CACHE/wineprefix-${_wine_version:-unknown}"
fi
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES-mscoree,mshtml=}
