# Shared by the end-to-end shell tests: a work folder removed at exit, serve-library started on
# an ephemeral loopback port, and a headless browser. Source it with serve-library's path in
# $serve; it sets $work.
support="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$support/share_port.sh"
python=/usr/bin/python3
[[ -x "$python" ]] || python=python3

work=$(mktemp -d)
share_pid=""
site_pid=""
cleanup() {
    local pid
    for pid in "$share_pid" "$site_pid"; do
        if [[ -n "$pid" ]]; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$work"
}
trap cleanup EXIT
# Conversions and anything a program caches stay inside the work folder.
export XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"

fail() {
    echo "FAIL: $*"
    if [[ -f "$work/log" ]]; then
        echo "--- share log"
        cat "$work/log"
    fi
    exit 1
}

# make_disk po|2mg FILE VOLUME BLOCKS [--boot]
make_disk() {
    mkdir -p "$(dirname "$2")"
    "$python" "$support/make_library.py" "$@"
}

# start_catalog_site ROOT: the fake catalog web site serving the files under ROOT; sets
# $site_files, the address under which it serves them as a copy host does.
start_catalog_site() {
    "$python" "$support/fake_catalog_site.py" --root "$1" >"$work/site.ports" 2>"$work/site.err" &
    site_pid=$!
    local port
    port=$(site_port "$work/site.ports")
    [[ -n "$port" ]] || fail "the fake catalog site did not start"
    site_files="http://127.0.0.1:$port/files"
}

# start_share LIBRARY [serve-library switches...]: sets $port and $base once the share is up.
# Standard input comes from the fifo $work/commands, kept open until the end.
start_share() {
    local library="$1"
    shift
    mkfifo "$work/commands"
    "$serve" --library "$library" --port 0 "$@" <"$work/commands" >"$work/log" 2>&1 &
    share_pid=$!
    exec 9>"$work/commands"
    port=$(share_port "$work/log")
    [[ -n "$port" ]] || fail "no port in the log"
    base="http://127.0.0.1:$port/"
}

# wait_for_log TEXT [FROM [-x]]: until a line of the share's log, from line FROM on, holds the
# text (or, with -x, is the text) (at most 20 s).
wait_for_log() {
    for _ in $(seq 400); do
        tail -n +"${2:-1}" "$work/log" | grep -qF ${3:-} -- "$1" && return 0
        sleep 0.05
    done
    fail "the log never showed: $1"
}

# command_share LINE: one command to serve-library, answered once the job it started is over.
command_share() {
    local from
    from=$(($(wc -l <"$work/log") + 1))
    printf '%s\nwait\n' "$1" >&9
    wait_for_log idle "$from" -x
}

# stop_share: SIGTERM, and the share must end cleanly.
stop_share() {
    exec 9>&-
    kill -TERM "$share_pid"
    wait "$share_pid" || fail "serve-library did not stop cleanly"
    share_pid=""
}

# browse URL OUT: the DOM that headless Chromium rendered for the page.
browse() {
    local profile
    profile=$(mktemp -d "$work/browser.XXXXXX")
    HOME="$profile" timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-quic \
        --no-first-run --disable-background-networking --disable-component-update --disable-sync \
        --user-data-dir="$profile" --dump-dom "$1" >"$2" 2>"$work/browser.err" ||
        fail "chromium failed: $(tail -5 "$work/browser.err")"
}
