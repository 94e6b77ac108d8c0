#!/usr/bin/env bash
# The LAN-peer rule with real peers: inside a network namespace made for the test, the share
# is reached from documentation addresses (refused) and from private and loopback ones (served).
set -euo pipefail
source "$(dirname "$0")/share_port.sh"
serve="$1"

if [[ "${1:-}" != "--inside" ]]; then
    [[ $(id -u) -eq 0 ]] || { echo "SKIP: making a network namespace needs root"; exit 77; }
    command -v unshare >/dev/null && command -v ip >/dev/null && command -v curl >/dev/null ||
        { echo "SKIP: unshare, ip or curl missing"; exit 77; }
    unshare --net true 2>/dev/null || { echo "SKIP: cannot make a network namespace here"; exit 77; }
    exec unshare --net bash "$0" --inside "$serve"
fi
serve="$2"

ip link set lo up
ip addr add 203.0.113.5/32 dev lo
ip addr add 192.168.77.5/32 dev lo
ip -6 addr add 2001:db8::5/128 dev lo nodad

source "$(dirname "$0")/work_folder.sh"
mkdir -p "$work/lib"
head -c 1024 /dev/zero >"$work/lib/Disk.po"

"$serve" --library "$work/lib" --port 0 >"$work/log" 2>&1 &
pid=$!
pids+=("$pid")
port=$(share_port "$work/log")
[[ -n "$port" ]] || { echo "no port:"; cat "$work/log"; exit 1; }
fail() { echo "FAIL: $*"; echo "--- log"; cat "$work/log"; exit 1; }

served() { # source address, URL host
    local code
    code=$(curl -s -g -o /dev/null -w '%{http_code}' --max-time 5 --interface "$1" \
        "http://$2:$port/vusk-volumes.json" || true)
    [[ "$code" == 200 ]]
}

served 127.0.0.1 127.0.0.1 || fail "127.0.0.1 was not served"
served ::1 '[::1]' || fail "::1 was not served"
served 192.168.77.5 192.168.77.5 || fail "192.168.77.5 was not served"
! served 203.0.113.5 203.0.113.5 || fail "203.0.113.5 was served"
! served 2001:db8::5 '[2001:db8::5]' || fail "2001:db8::5 was served"

sleep 0.2
# The dual-stack listener sees IPv4 peers as mapped addresses; the line shows them so.
grep -q "  rejected non-LAN peer ::ffff:203.0.113.5$" "$work/log" || fail "no line for 203.0.113.5"
grep -q "  rejected non-LAN peer 2001:db8::5$" "$work/log" || fail "no line for 2001:db8::5"
[[ $(grep -c "rejected non-LAN peer" "$work/log") -eq 2 ]] || fail "other peers were rejected"
[[ $(grep -c "catalog page 1" "$work/log") -eq 3 ]] || fail "a refused peer reached a route"
echo "ok"
