# Requests per second measured with wrk, for the benchmarks that compare
# ways of serving the same pages (sourced, not run; needs $seconds).
#
#   need_wrk                     installs wrk (Debian's package) when it is missing
#   rate CONNECTIONS URL         requests/s over $seconds s at CONNECTIONS connections

need_wrk() {
    command -v wrk >/dev/null && return 0
    local as_root=()
    [ "$(id -u)" = 0 ] || as_root=(sudo)
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y \
        --no-install-recommends wrk >/dev/null
}

# wrk counts a response that ends with its connection's close as a read
# error too, so read errors are shown only when they outnumber the requests.
rate() {  # rate CONNECTIONS URL -> requests/s
    local out
    out=$(wrk -t "$(( $1 < 4 ? $1 : 4 ))" -c "$1" -d "${seconds}s" --timeout 30s "$2")
    awk -v url="$2" '
        / requests in / { done = $1 }
        /Non-2xx/ { print "    " url ": " $0 > "/dev/stderr" }
        /Socket errors/ { gsub(",", ""); if ($4 + $8 + $10 > 0 || $6 > done) print "    " url ": " $0 > "/dev/stderr" }
        /Requests\/sec/ { print $2 }' <<<"$out"
}
