# wine_boot: makes sure a wineserver runs for the prefix and that Wine's
# background services (services.exe, plugplay, ...) have been started with
# no inherited output. Otherwise the first Wine program of a session starts
# them with its own standard output and error, and they keep those open for
# as long as the wineserver lives: a test runner reading that program's output
# would wait for an end that never comes. Answers 0 when it started the server.
#
# wine_user_enter PID / wine_user_leave PID / wine_end_if_unused: the long runs
# of the prefix's wineserver (./tobrin test, ./tobrin serve) register their
# process while they run, so that a test run ends the wineserver it started
# only when no other run uses it: ending it would end a running server.
# (Sourced; needs wine-env.sh first.)
_wine_lock() {
    mkdir -p "$WINEPREFIX"
    exec 9>"$WINEPREFIX/.tobrin-boot.lock"
    flock 9
}
_wine_unlock() {
    flock -u 9
    exec 9>&-
}

wine_boot() {
    local started=1
    _wine_lock
    if wineserver -p </dev/null >/dev/null 2>&1; then
        wine cmd /c exit </dev/null >/dev/null 2>&1 || true
        started=0
    fi
    _wine_unlock
    return $started
}

# A process is told apart from a later one with its number by its start time.
_wine_start_time() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    set -- $stat
    echo "${20}"
}

wine_user_enter() {
    _wine_lock
    mkdir -p "$WINEPREFIX/.tobrin-users"
    _wine_start_time "$1" >"$WINEPREFIX/.tobrin-users/$1"
    _wine_unlock
}

wine_user_leave() {
    rm -f "$WINEPREFIX/.tobrin-users/$1"
}

# Ends the wineserver unless a registered run is still alive (entries of runs
# that ended are removed). Holds the boot lock, so no run registers or boots
# in between.
wine_end_if_unused() {
    local entry pid started used=0
    _wine_lock
    for entry in "$WINEPREFIX"/.tobrin-users/*; do
        [ -f "$entry" ] || continue
        pid=${entry##*/}
        if started=$(_wine_start_time "$pid") && [ -n "$started" ] &&
           [ "$started" = "$(cat "$entry" 2>/dev/null)" ]; then
            used=1
        else
            rm -f "$entry"
        fi
    done
    [ "$used" = 0 ] && wineserver -k 2>/dev/null
    _wine_unlock
    return 0
}

# wine_session COMMAND...: runs COMMAND with one wineserver for the whole run
# (programs then start in ~0.1 s), registered as a user of it; afterwards the
# wineserver is ended when this run started it and no other run uses it.
# Answers COMMAND's status.
wine_session() {
    local own=0 rc=0
    wine_user_enter $$
    wine_boot && own=1
    "$@" || rc=$?
    wine_user_leave $$
    [ "$own" = 1 ] && wine_end_if_unused
    return $rc
}
