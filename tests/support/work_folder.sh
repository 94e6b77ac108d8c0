# Sourced by scripts that start servers: a work folder in $work, and every process whose id is
# appended to the array pids killed, with the folder removed, when the script exits.
work=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
