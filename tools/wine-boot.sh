# wine_boot: makes sure a wineserver runs for the prefix and that Wine's
# background services (services.exe, plugplay, ...) have been started with
# no inherited output. Otherwise the first Wine program of a session starts
# them with its own standard output and error, and they keep those open for
# as long as the wineserver lives: a test runner reading that program's output
# would wait for an end that never comes. Answers 0 when it started the server.
# (Sourced; needs wine-env.sh first.)
wine_boot() {
    local started=1
    mkdir -p "$WINEPREFIX"
    exec 9>"$WINEPREFIX/.tobrin-boot.lock"
    flock 9
    if wineserver -p </dev/null >/dev/null 2>&1; then
        wine cmd /c exit </dev/null >/dev/null 2>&1 || true
        started=0
    fi
    flock -u 9
    exec 9>&-
    return $started
}
