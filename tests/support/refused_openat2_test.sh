#!/usr/bin/env bash
# serve-library where every openat2 is refused with EPERM, as a seccomp profile refuses it (strace
# injects the error into the real process): links inside the library are read and written, links
# that lead out are neither, a folder swapped again and again for a link to an outside folder
# while blocks are read and written never leads one out, and the refused call is asked at most
# twice in the whole run (the first request's open and one look whether the call itself is
# refused), not once a request.
set -euo pipefail
source "$(dirname "$0")/share_port.sh"
serve="$1"
python=/usr/bin/python3
[[ -x "$python" ]] || python=python3
command -v strace >/dev/null || { echo "strace is missing"; exit 77; }
command -v curl >/dev/null || { echo "curl is missing"; exit 77; }
# A machine that forbids tracing (a container without the right) cannot run this.
strace -f -qq -e trace=none true 2>/dev/null || { echo "strace cannot trace here"; exit 77; }

source "$(dirname "$0")/work_folder.sh"

lib="$work/lib"
outside="$work/outside"
mkdir -p "$lib/Games" "$outside/Games"
head -c 4096 /dev/zero | tr '\0' i >"$lib/Games/Disk.po"
head -c 4096 /dev/zero | tr '\0' O >"$outside/Games/Disk.po"
head -c 4096 /dev/zero | tr '\0' O >"$outside/Elsewhere.po"
cp "$outside/Games/Disk.po" "$work/outside.po"
ln -s Games "$lib/Alias"
ln -s "$lib/Games" "$lib/Absolute"
ln -s "$outside" "$lib/Out"
ln -s ../../outside/Elsewhere.po "$lib/Games/Up.po"
# The hidden twin of Games that the swaps below trade places with.
ln -s "$outside/Games" "$lib/.flip"

# The leak checker cannot run under a tracer; the share's leaks are checked untraced elsewhere.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
    strace -f -qq --seccomp-bpf -o "$work/trace" -e trace=openat2 -e inject=openat2:error=EPERM \
    "$serve" --library "$lib" --port 0 >"$work/log" 2>&1 &
tracer=$!
pids+=("$tracer")
# Traced, a sanitized share takes longer to come up.
port=$(share_port "$work/log" 600)
fail() { echo "FAIL: $*"; echo "--- log"; cat "$work/log"; exit 1; }
[[ -n "$port" ]] || fail "no port in the log"
base="http://127.0.0.1:$port"

status() { curl -s -o /dev/null -w '%{http_code}' "$@"; }
for path in Games/Disk.po Alias/Disk.po Absolute/Disk.po; do
    [[ $(status -r 0-511 "$base/$path") == 206 ]] || fail "a read of $path"
done
for path in Out/Elsewhere.po Games/Up.po Out/Games/Disk.po; do
    [[ $(status -r 0-511 "$base/$path") == 404 ]] || fail "a read of $path was not refused"
done
head -c 512 /dev/zero | tr '\0' W >"$work/block"
for path in Absolute/Disk.po Alias/Disk.po; do
    [[ $(status -T "$work/block" -H 'Content-Range: bytes 512-1023/4096' "$base/$path") == 200 ]] ||
        fail "a write through $path"
done
for path in Out/Elsewhere.po Games/Up.po Out/Games/Disk.po; do
    [[ $(status -T "$work/block" -H 'Content-Range: bytes 0-511/4096' "$base/$path") == 404 ]] ||
        fail "a write through $path was not refused"
done
cmp <(tail -c +513 "$lib/Games/Disk.po" | head -c 512) "$work/block" || fail "the block is not on disk"

# The folder swaps places with the link while one connection alternates block writes and reads,
# until both sides of the swap were met by both, a bounded number of requests.
"$python" - "$lib" "$port" <<'EOF' || fail "a request went out of the library"
import ctypes, http.client, os, sys, threading

lib, port = sys.argv[1], int(sys.argv[2])
libc = ctypes.CDLL(None, use_errno=True)
RENAME_EXCHANGE = 2
stop = threading.Event()
flips = 0

def flip():
    global flips
    while not stop.is_set():
        if libc.renameat2(-100, os.path.join(lib, "Games").encode(), -100,
                          os.path.join(lib, ".flip").encode(), RENAME_EXCHANGE) != 0:
            print("the swap failed:", os.strerror(ctypes.get_errno()))
            return
        flips += 1

swapper = threading.Thread(target=flip)
swapper.start()
seen = {}
bad = 0
connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
try:
    for i in range(4000):
        if i >= 200 and flips >= 50 and len(seen) == 4:
            break
        at = (i // 2 % 8) * 512
        if i % 2 == 0:
            connection.request("PUT", "/Games/Disk.po", body=b"W" * 512,
                               headers={"Content-Range": "bytes %d-%d/4096" % (at, at + 511)})
            reply = connection.getresponse()
            reply.read()
            if reply.status not in (200, 404):
                print("PUT answered", reply.status)
                bad += 1
            seen[("PUT", reply.status)] = True
        else:
            connection.request("GET", "/Games/Disk.po",
                               headers={"Range": "bytes=%d-%d" % (at, at + 511)})
            reply = connection.getresponse()
            body = reply.read()
            if b"O" in body or reply.status not in (206, 404):
                print("GET answered", reply.status, "with outside bytes" if b"O" in body else "")
                bad += 1
            seen[("GET", reply.status)] = True
finally:
    stop.set()
    swapper.join()
print("swaps:", flips, "answers:", sorted(seen))
sys.exit(1 if bad or len(seen) != 4 else 0)
EOF
cmp "$outside/Games/Disk.po" "$work/outside.po" || fail "the outside image was written"
cmp "$outside/Elsewhere.po" "$work/outside.po" || fail "the outside file was written"

# Stopped cleanly, then the trace holds every openat2 the share made.
share=$(pgrep -P "$tracer" || true)
[[ -n "$share" ]] || fail "no share under the tracer"
kill -TERM "$share"
wait "$tracer" || fail "the traced share did not stop cleanly"
calls=$(grep -c 'openat2(' "$work/trace" || true)
echo "openat2 asked $calls times"
((calls >= 1 && calls <= 2)) || fail "openat2 asked $calls times: $(head -5 "$work/trace")"
echo "PASS"
