#!/usr/bin/env bash
# Peers that reset their connection in the middle of a reply: a whole image and a range sent
# from the page cache, a status page of a large library built in memory, catalog pages, a
# request cut short, some after replies on the same kept-alive connection. The share must go
# on serving. serve-library runs with SIGPIPE at its default, which ends the process, whatever
# the shell that runs the test was given.
set -euo pipefail
source "$(dirname "$0")/share_port.sh"
serve="$1"
peer="$(dirname "$0")/reset_peer.py"
python=/usr/bin/python3
[[ -x "$python" ]] || python=python3
command -v curl >/dev/null || { echo "SKIP: curl is missing"; exit 77; }
env --default-signal=PIPE true 2>/dev/null || { echo "SKIP: env cannot reset a signal"; exit 77; }

source "$(dirname "$0")/work_folder.sh"

lib="$work/lib"
mkdir -p "$lib/Games"
big="$lib/Games/Big.po"
head -c $((8 * 1048576)) /dev/urandom >"$big"
# Enough disks for a status page of almost a megabyte, more than the sockets hold while the
# peer does not read.
"$python" - "$lib/Many" <<'MAKE'
import os, sys
os.makedirs(sys.argv[1])
for i in range(12000):
    with open(os.path.join(sys.argv[1], "Disk %05d.po" % i), "wb") as disk:
        disk.write(bytes(512))
MAKE

env --default-signal=PIPE "$serve" --library "$lib" --port 0 >"$work/log" 2>&1 &
pid=$!
pids+=("$pid")
# The large library takes a while to scan before the share comes up.
port=""
for _ in $(seq 12); do
    port=$(share_port "$work/log")
    [[ -n "$port" ]] && break
done
fail() { echo "FAIL: $*"; echo "--- log"; tail -20 "$work/log"; exit 1; }
# Whether serve-library still runs: an ended child stays a zombie until it is waited for.
alive() {
    local state
    read -r _ _ state _ <"/proc/$pid/stat" 2>/dev/null || return 1
    [[ "$state" != Z ]]
}
[[ -n "$port" ]] || fail "no port in the log"

# The signal must be able to end serve-library, or nothing here tells.
ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' "/proc/$pid/status")
(((16#$ignored & (1 << 12)) == 0)) || fail "serve-library ignores SIGPIPE (SigIgn $ignored)"

base="http://127.0.0.1:$port"
curl -sf -r 0-511 "$base/Games/Big.po" -o "$work/first" || fail "no first range"
cmp "$work/first" <(head -c 512 "$big") || fail "the first range is wrong"

image="GET /Games/Big.po HTTP/1.1|Host: 127.0.0.1|Connection: close||"
range="GET /Games/Big.po HTTP/1.1|Host: 127.0.0.1|Range: bytes=1024-6291455||"
page="GET / HTTP/1.1|Host: 127.0.0.1||"
catalog="GET /vusk-volumes.json HTTP/1.1|Host: 127.0.0.1||"
search="GET /search?q=disk HTTP/1.1|Host: 127.0.0.1||"
# READ|REQUEST|ANSWERED: the request answered that many times in turn on one connection, then
# sent again and reset after reading READ bytes of its answer.
cases=(
    "0|$image|0"
    "head|$image|0"
    "4096|$image|0"
    "1048576|$image|0"
    "0|$range|0"
    "head|$range|0"
    "4096|$range|0"
    "2097152|$range|0"
    "4096|$range|3"
    "0|$page|0"
    "head|$page|0"
    "4096|$page|0"
    "524288|$page|1"
    "0|$catalog|0"
    "head|$catalog|2"
    "100|$search|1"
    "0|GET /Games/Big.po HTTP/1.1|Ho|0"
)
for round in 1 2; do
    "$python" "$peer" "$port" "${cases[@]}" >"$work/peer" ||
        fail "round $round: $(cat "$work/peer")$(alive || echo ", serve-library has ended")"
    alive || fail "serve-library ended in round $round"
    # Still answering, and right.
    curl -sf -r 4096-4607 "$base/Games/Big.po" -o "$work/block" || fail "no block read after round $round"
    cmp "$work/block" <(tail -c +4097 "$big" | head -c 512) || fail "a wrong block after round $round"
    alive || fail "serve-library ended in round $round"
done
curl -sf "$base/Games/Big.po" -o "$work/whole" || fail "no whole image at the end"
cmp "$work/whole" "$big" || fail "the whole image differs at the end"
alive || fail "serve-library ended"

kill -TERM "$pid"
wait "$pid" || fail "serve-library did not stop cleanly"
pids=()
echo "ok"
