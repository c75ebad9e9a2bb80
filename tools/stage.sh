# Stage runner shared by ./tobrin and the build scripts.
#
# A stage prints one line when it starts and one when it ends, with the
# elapsed time; everything the stage's command prints goes to a log file.
# On failure the log's path and its last lines are printed and the caller
# stops.

TOBRIN_ROOT=${TOBRIN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
TOBRIN_CACHE=${TOBRIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tobrin}
TOBRIN_LOGS=${TOBRIN_LOGS:-$TOBRIN_CACHE/logs}
mkdir -p "$TOBRIN_LOGS"

say() { printf 'tobrin: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

# run_stage NAME COMMAND...   runs COMMAND with output to $TOBRIN_LOGS/NAME.log
run_stage() {
    local name=$1; shift
    local log="$TOBRIN_LOGS/$name.log"
    local start=$SECONDS
    printf 'tobrin: %-30s ' "$name" >&2
    if "$@" >"$log" 2>&1; then
        printf 'done (%ds)\n' $((SECONDS - start)) >&2
    else
        local rc=$?
        printf 'FAILED (%ds, exit %d)\n' $((SECONDS - start)) "$rc" >&2
        tail -n 25 "$log" | sed 's/^/    | /' >&2
        say "stage '$name' failed; full log: $log"
        exit "$rc"
    fi
}

# hash_inputs FILE_OR_TEXT...  prints a short digest of files and literal texts.
# A file counts by its path relative to the project and its contents, never by
# where the clone lives, so clones in other folders share the cached results.
hash_inputs() {
    local item
    for item in "$@"; do
        if [ -f "$item" ]; then
            printf '%s %s\n' "$(sha256sum <"$item" | cut -c1-64)" "${item#"$TOBRIN_ROOT"/}"
        else
            printf '%s\n' "$item"
        fi
    done | sha256sum | cut -c1-16
}

# with_lock NAME COMMAND...   runs COMMAND holding $TOBRIN_CACHE/locks/NAME, so
# two builds at once (two clones) wait for each other instead of writing into
# the same cache folder.
with_lock() {
    local name=$1; shift
    mkdir -p "$TOBRIN_CACHE/locks"
    (
        flock 8
        "$@"
    ) 8>"$TOBRIN_CACHE/locks/$name.lock"
}
