# Shared by the end-to-end shell tests: a work folder removed at exit, serve-library started on
# an ephemeral loopback port, and a headless browser. Source it with serve-library's path in
# $serve; it sets $work.
support="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
python=/usr/bin/python3
[[ -x "$python" ]] || python=python3

work=$(mktemp -d)
share_pid=""
cleanup() {
    if [[ -n "$share_pid" ]]; then
        kill "$share_pid" 2>/dev/null
        wait "$share_pid" 2>/dev/null
    fi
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

# start_share LIBRARY [serve-library switches...]: sets $port and $base once the share is up.
# Standard input comes from the fifo $work/commands, kept open until the end.
start_share() {
    local library="$1"
    shift
    mkfifo "$work/commands"
    "$serve" --library "$library" --port 0 "$@" <"$work/commands" >"$work/log" 2>&1 &
    share_pid=$!
    exec 9>"$work/commands"
    for _ in $(seq 200); do
        grep -q "share up on port" "$work/log" && break
        sleep 0.05
    done
    port=$(sed -n 's/.*share up on port \([0-9]*\).*/\1/p' "$work/log" | head -1)
    [[ -n "$port" ]] || fail "no port in the log"
    base="http://127.0.0.1:$port/"
}

# wait_for_log TEXT: until a line of the share's log holds the text (at most 20 s).
wait_for_log() {
    for _ in $(seq 400); do
        grep -qF -- "$1" "$work/log" && return 0
        sleep 0.05
    done
    fail "the log never showed: $1"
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
