# Sourced by the serve-library tests: waits for the "share up" line in a log and prints the
# port it names (nothing when the share never came up). TRIES (default 1200) counts the looks,
# 50 ms apart: a share probes its converters and may load a large mirror before it comes up,
# which takes seconds on a busy machine.
#   share_port LOG [TRIES]
share_port() {
    local log="$1"
    for _ in $(seq "${2:-1200}"); do
        grep -q "share up on port" "$log" && break
        sleep 0.05
    done
    sed -n 's/.*share up on port \([0-9]*\).*/\1/p' "$log" | head -1
}

# Waits until the fake catalog site wrote its ports into a file and prints its port (nothing when
# it never started).
site_port() {
    local ports="$1" port
    for _ in $(seq 200); do
        [[ -s "$ports" ]] && break
        sleep 0.05
    done
    read -r port _ <"$ports" 2>/dev/null && echo "$port" || true
}
