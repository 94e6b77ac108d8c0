# serve-library with a mirror, for the shell tests of the mirror. Needs $serve, $work and pids
# (work_folder.sh) and share_port (share_port.sh).
#   start_share MIRROR CATALOG_URL   starts the share on a free port, its commands read from a new
#                                     pipe on descriptor 3; sets pid, log and port
#   fail MESSAGE                     says what failed with every log of the share, and ends the test
round=0
pid=""
log=""
port=""
fail() {
    echo "FAIL: $*"
    for f in "$work"/log*; do echo "--- $f"; cat -A "$f"; done
    exit 1
}
start_share() {
    round=$((round + 1))
    log="$work/log$round"
    mkfifo "$work/in$round"
    # Debian's programs first: the share's look for conversion tools starts quicker.
    PATH="/usr/bin:$PATH" "$serve" --library "$work/lib" --port 0 --local-dir "$1" \
        --catalog-url "$2" <"$work/in$round" >"$log" 2>&1 &
    pid=$!
    pids+=("$pid")
    exec 3>"$work/in$round"
    # The mirror's record files are read before the share starts: a large catalog takes a while.
    port=$(share_port "$log" 2400)
    [[ -n "$port" ]] || fail "serve-library did not come up"
}
