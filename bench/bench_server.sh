#!/usr/bin/env bash
# The share's HTTP speed against nginx on loopback, and its catalog latencies on a large
# library: while rescans run, and while thousands of idle and slow connections are open.
# Builds nothing: give it a Release build directory.
#   bench/bench_server.sh BUILD_DIR [SECONDS [ROUNDS]]
set -euo pipefail
# Three thousand connections at once need as many descriptors, in the share and in the client.
ulimit -n "$(ulimit -Hn)"
build="${1:?usage: bench_server.sh BUILD_DIR [SECONDS [ROUNDS]]}"
seconds="${2:-5}"
rounds="${3:-5}"
serve="$build/tests/support/serve-library"
[[ -x "$serve" ]] || { echo "no serve-library in $build"; exit 1; }
for tool in wrk nginx python3 curl; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)"; exit 1; }
done

source "$(dirname "${BASH_SOURCE[0]}")/../tests/support/work_folder.sh"
# nginx's workers drop root for an unprivileged user, who must be able to read the library: in a
# private work folder they would answer 403 and the comparison would be with nothing.
chmod 755 "$work"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_for_share() { # log file -> port
    for _ in $(seq 600); do
        if grep -q "share up on port" "$1"; then
            sed -n 's/.*share up on port \([0-9]*\).*/\1/p' "$1" | head -1
            return
        fi
        sleep 0.1
    done
    echo "the share did not come up" >&2
    exit 1
}

# wrk's requests per second and its 50th and 99th percentiles in milliseconds. A header
# "script:NAME" runs wrk with the Lua script NAME of the work folder instead.
measure() { # connections url [header]
    local out
    if [[ "${3:-}" == script:* ]]; then
        out=$(wrk -t1 -c"$1" -d"${seconds}s" --timeout 30s --latency -s "$work/${3#script:}" "$2")
    elif [[ -n "${3:-}" ]]; then
        out=$(wrk -t1 -c"$1" -d"${seconds}s" --timeout 30s --latency -H "$3" "$2")
    else
        out=$(wrk -t1 -c"$1" -d"${seconds}s" --timeout 30s --latency "$2")
    fi
    local rps p50 p99
    rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
    p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    if [[ "$(awk '/ requests in / {print $1}' <<<"$out")" == 0 ]]; then
        echo "$rps" # no request was answered: no percentiles
        return
    fi
    echo "$rps $(to_ms "$p50") $(to_ms "$p99")"
}
to_ms() {
    python3 -c '
import re, sys
m = re.fullmatch(r"([0-9.]+)(us|ms|s)", sys.argv[1])
v, u = float(m.group(1)), m.group(2)
print("%.3f" % (v / 1000 if u == "us" else v * 1000 if u == "s" else v))' "$1"
}

# --- The same 800 KiB image from the share and from nginx
lib="$work/lib"
mkdir -p "$lib/Games" "$work/nginx"
head -c 819200 /dev/urandom >"$lib/Games/Big.po"
# A thousand images of 140 KiB in ten folders, for reads spread at random over them: each
# request names another image, so its path is followed anew. A folder linked inside the library
# leads to them too, by a relative link (which the kernel follows beneath the library) and by an
# absolute one (which the share follows from the library folder and checks by the place of each
# file it opens).
python3 - "$lib/Random" <<'PY'
import os, sys
root = sys.argv[1]
for f in range(10):
    folder = os.path.join(root, "Folder %02d" % f)
    os.makedirs(folder)
    for i in range(100):
        with open(os.path.join(folder, "Game %03d.po" % i), "wb") as out:
            out.write(os.urandom(143360))
PY
ln -s Random "$lib/Linked"
ln -s "$lib/Random" "$lib/Pinned"
# wrk asks for a random 512-byte block of a random image in each request, the same sequence
# for the share and for nginx.
cat >"$work/random.lua" <<'LUA'
local top = os.getenv("BENCH_TOP") or "Random"
local paths = {}
for f = 0, 9 do
    for i = 0, 99 do
        paths[#paths + 1] = string.format("/%s/Folder%%20%02d/Game%%20%03d.po", top, f, i)
    end
end
local n = 0
function setup(thread)
    n = n + 1
    thread:set("seed", n)
end
function init()
    math.randomseed(seed or 1)
end
function request()
    local block = math.random(0, 279) * 512
    return wrk.format("GET", paths[math.random(#paths)],
        {["Range"] = "bytes=" .. block .. "-" .. (block + 511)})
end
LUA

share_port=$(free_port)
"$serve" --library "$lib" --port "$share_port" --read-only >"$work/share.log" 2>&1 &
pids+=($!)
wait_for_share "$work/share.log" >/dev/null

nginx_port=$(free_port)
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    tcp_nodelay on;
    keepalive_requests 100000000;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    types { application/octet-stream po; }
    server {
        listen 127.0.0.1:$nginx_port;
        root $lib;
    }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/Games/Big.po" && break; sleep 0.05; done

# Each figure is taken in rounds, the share and nginx in turn, so that a change in the machine's
# load falls on both: the median of the rounds and their range (the ratio's are those of each
# round's own ratio).
echo "Share against nginx: $rounds rounds of ${seconds} s in turn per case; median (range)"
printf '%-40s %22s %22s %19s %9s %9s\n' "case" "share r/s" "nginx r/s" "ratio" "p99 ms" "nginx"
stats() { # values... -> "median min max"
    python3 -c '
import statistics, sys
v = sorted(float(a) for a in sys.argv[1:])
print(statistics.median(v), v[0], v[-1])' "$@"
}
rounds_case() { # label connections path [header]
    local s n r p srps=() nrps=() ratios=() sp99=() np99=()
    for _ in $(seq "$rounds"); do
        s=$(measure "$2" "http://127.0.0.1:$share_port$3" "${4:-}")
        n=$(measure "$2" "http://127.0.0.1:$nginx_port$3" "${4:-}")
        read -r r _ p <<<"$s"
        srps+=("$r")
        sp99+=("$p")
        read -r r _ p <<<"$n"
        nrps+=("$r")
        np99+=("$p")
        ratios+=("$(python3 -c "print(${srps[-1]} / $r)")")
    done
    local sm smin smax nm nmin nmax rm rmin rmax
    read -r sm smin smax <<<"$(stats "${srps[@]}")"
    read -r nm nmin nmax <<<"$(stats "${nrps[@]}")"
    read -r rm rmin rmax <<<"$(stats "${ratios[@]}")"
    printf '%-40s %7.0f (%6.0f-%6.0f) %7.0f (%6.0f-%6.0f) %5.2f (%4.2f-%4.2f) %9.2f %9.2f\n' "$1" \
        "$sm" "$smin" "$smax" "$nm" "$nmin" "$nmax" "$rm" "$rmin" "$rmax" \
        "$(stats "${sp99[@]}" | cut -d' ' -f1)" "$(stats "${np99[@]}" | cut -d' ' -f1)"
}
rounds_case "512-byte range, 1 connection" 1 /Games/Big.po "Range: bytes=4096-4607"
rounds_case "512-byte range, 16 connections" 16 /Games/Big.po "Range: bytes=4096-4607"
# Another image for each request: the path is followed anew every time.
rounds_case "random 512 B of 1,000 images, 1 conn." 1 / script:random.lua
rounds_case "random 512 B of 1,000 images, 16 conn." 16 / script:random.lua
# The same through a folder linked inside the library, which the share follows and checks.
BENCH_TOP=Linked rounds_case "the same through a linked folder, 1 conn." 1 / script:random.lua
BENCH_TOP=Pinned rounds_case "the same through an absolute link, 1 conn." 1 / script:random.lua
rounds_case "whole image, 1 connection" 1 /Games/Big.po
rounds_case "whole image, 16 connections" 16 /Games/Big.po

# --- A library of 50,000 images
big="$work/big"
python3 - "$big" <<'PY'
import os, sys
root = sys.argv[1]
for f in range(100):
    folder = os.path.join(root, "Folder %03d" % f, "Sub %d" % (f % 7))
    os.makedirs(folder)
    for i in range(500):
        path = os.path.join(folder, "Game %03d-%03d.po" % (f, i))
        with open(path, "wb") as out:
            out.truncate(143360)  # sparse: no disk space, still a whole image
PY
big_port=$(free_port)
mkfifo "$work/commands"
start=$(date +%s.%N)
"$serve" --library "$big" --port "$big_port" <"$work/commands" >"$work/big.log" 2>&1 &
big_pid=$!
pids+=($big_pid)
exec 3>"$work/commands"
wait_for_share "$work/big.log" >/dev/null
echo
echo "A library of 50,000 images (scanned in $(python3 -c "print('%.1f' % ($(date +%s.%N) - $start))") s)"
printf '%-40s %12s %9s %9s\n' "request, 1 connection" "r/s" "p50 ms" "p99 ms"
big_case() { # label path [header]
    local r
    r=$(measure 1 "http://127.0.0.1:$big_port$2" "${3:-}")
    read -r rps p50 p99 <<<"$r"
    if [[ -z "$p99" ]]; then
        printf '%-40s %12s\n' "$1" "no reply in ${seconds} s"
        return
    fi
    printf '%-40s %12.0f %9s %9s\n' "$1" "$rps" "$p50" "$p99"
}
# A block read in rounds, in turn with the same read from nginx on the same machine at the same
# moment (its own 800 KiB image): the share's p99 beside the machine's own, median (range).
beside_case() { # label path header
    local s n r p sp99=() np99=() srps=()
    for _ in $(seq "$rounds"); do
        s=$(measure 1 "http://127.0.0.1:$big_port$2" "$3")
        n=$(measure 1 "http://127.0.0.1:$nginx_port/Games/Big.po" "Range: bytes=4096-4607")
        read -r r _ p <<<"$s"
        srps+=("$r")
        sp99+=("${p:-nan}")
        read -r _ _ p <<<"$n"
        np99+=("$p")
    done
    local sm smin smax rm nm nmin nmax
    read -r sm smin smax <<<"$(stats "${sp99[@]}")"
    read -r nm nmin nmax <<<"$(stats "${np99[@]}")"
    rm=$(stats "${srps[@]}" | cut -d' ' -f1)
    printf '%-40s %9.0f r/s, p99 %.2f ms (%.2f-%.2f), nginx p99 %.2f ms (%.2f-%.2f)\n' "$1" \
        "$rm" "$sm" "$smin" "$smax" "$nm" "$nmin" "$nmax"
}
big_case "catalog page 1000" "/vusk-volumes-1000.json"
big_case "search \"game 042\"" "/search?q=game%20042&p=2"
big_case "search in category \"Folder 042\"" "/search?q=&cat=Folder%20042"
big_case "category list" "/vusk-your-hub.json"
big_case "512-byte range" "/Folder%20042/Sub%200/Game%20042-001.po" "Range: bytes=512-1023"
fresh_rps=$(measure 1 "http://127.0.0.1:$big_port/Folder%20042/Sub%200/Game%20042-001.po" \
    "Range: bytes=512-1023" | awk '{print $1}')

# The same range once 35,000 distinct images have been read, one block each: what a request
# costs must not grow with what the share has served (the target: 0.8 of a new share at least).
read_start=$(date +%s.%N)
python3 - "$big_port" 35000 <<'PY'
import http.client, sys
port, count = int(sys.argv[1]), int(sys.argv[2])
conn = http.client.HTTPConnection("127.0.0.1", port)
for n in range(count):
    f, i = n % 100, n // 100
    conn.request("GET", "/Folder%%20%03d/Sub%%20%d/Game%%20%03d-%03d.po" % (f, f % 7, f, i),
                 headers={"Range": "bytes=512-1023"})
    reply = conn.getresponse()
    reply.read()
    if reply.status != 206:
        sys.exit("image %d answered %d" % (n, reply.status))
PY
echo "35,000 distinct images read in $(python3 -c "print('%.1f' % ($(date +%s.%N) - $read_start))") s"
after_rps=$(measure 1 "http://127.0.0.1:$big_port/Folder%20042/Sub%200/Game%20042-001.po" \
    "Range: bytes=512-1023" | awk '{print $1}')
printf '%-40s %12.0f, a new share %.0f: ratio %.2f\n' "512-byte range after them" "$after_rps" \
    "$fresh_rps" "$(python3 -c "print($after_rps / $fresh_rps)")"

# The same range while the library is rescanned, one rescan after the other (the target: p99
# under 5 ms).
rescans_seen() { grep -c 'rescan: ' "$work/big.log" || true; }
(
    end=$((SECONDS + seconds))
    while ((SECONDS < end)); do
        before=$(rescans_seen)
        echo rescan >&3
        while [[ $(rescans_seen) -eq $before ]]; do sleep 0.05; done
    done
) &
rescans=$!
big_case "512-byte range during rescans" "/Folder%20042/Sub%200/Game%20042-001.po" "Range: bytes=512-1023"
wait "$rescans"
echo "rescans done meanwhile: $(rescans_seen)"

# --- A normal client among 2,000 idle connections and 1,000 slow ones that send a request head a
# few bytes at a time; the share's resident memory then (targets: p99 under 50 ms, under 100 MB).
rss_mb() { awk '/^VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }
mkfifo "$work/crowd.out"
python3 - "$big_port" 2000 1000 $((seconds * 2 * rounds + 60)) >"$work/crowd.out" <<'PY' &
import socket, sys, time
port, idle, slow, limit = (int(a) for a in sys.argv[1:5])
end = time.monotonic() + limit
# The crowd comes from addresses of its own (all of 127/8 is loopback), 30 a address, under what
# one address may hold: the card's connection comes from 127.0.0.1.
opened_so_far = 0
def connect():
    global opened_so_far
    s = socket.socket()
    s.bind(("127.0.%d.%d" % (2 + opened_so_far // 30 // 250, 1 + opened_so_far // 30 % 250), 0))
    opened_so_far += 1
    s.connect(("127.0.0.1", port))
    s.setblocking(False)
    return s
idlers = [connect() for _ in range(idle)]
slowers = [connect() for _ in range(slow)]
for s in slowers:
    s.send(b"GET /vusk-volumes.json HTTP/1.1\r\nHost: x\r\n")
print("open", len(idlers) + len(slowers), flush=True)
# One header line a second on each slow connection, never the blank line that ends the head;
# the run is bounded in time, and it reports how many connections the share still keeps.
step = 0
while time.monotonic() < end:
    step += 1
    for s in slowers:
        try:
            s.send(b"X-%d: y\r\n" % step)
        except OSError:
            pass
    time.sleep(1)
    if step % 5 == 0:
        alive = 0
        for s in idlers + slowers:
            try:
                alive += 0 if s.recv(1, socket.MSG_PEEK) == b"" else 1
            except BlockingIOError:
                alive += 1  # nothing to read, not closed
            except OSError:
                pass
        print("alive", alive, flush=True)
PY
crowd=$!
pids+=($crowd)
exec 4<"$work/crowd.out"
read -r -u 4 _ opened
echo
echo "A library of 50,000 images with $opened idle and slow connections open"
echo "share's resident memory before them: $(rss_mb "$big_pid") MB"
# The share takes them in first: the first reply after they opened says how long that took.
first=$(curl -s -m 120 -o /dev/null -w '%{time_total}' -H "Range: bytes=512-1023" \
    "http://127.0.0.1:$big_port/Folder%20042/Sub%200/Game%20042-001.po" || echo "none in 120")
echo "first reply after they opened: $first s"
beside_case "512-byte range among them" "/Folder%20042/Sub%200/Game%20042-001.po" "Range: bytes=512-1023"
echo "share's resident memory with them: $(rss_mb "$big_pid") MB"
alive=$(timeout 7 head -n 1 <&4 | awk '{print $2}' || true)
echo "connections the share still keeps open: ${alive:-unknown} of $opened"
kill "$crowd" 2>/dev/null || true

# --- 250 connections that ask for the status page of the same library (megabytes of HTML) and
# never read it: they share one copy of the page (targets: the share's resident memory within
# 50 MB of what it was before them, the block read's p99 under 50 ms).
sleep 2 # the share lets go of the crowd's connections
# The page is built first, under the Host that the crowd sends: what is measured is what peers
# that do not read cost, not the page's build (which runs on the share's queue, once for each
# Host, and is timed here).
page_build=$(curl -s -m 60 -o /dev/null -w '%{time_total}' -H "Host: bench" "http://127.0.0.1:$big_port/")
page=$(curl -s -m 60 -o /dev/null -w '%{size_download}' -H "Host: bench" "http://127.0.0.1:$big_port/")
mkfifo "$work/readers.out"
python3 - "$big_port" 250 $((seconds * 2 * rounds + 30)) >"$work/readers.out" <<'PY' &
import socket, sys, time
port, count, limit = (int(a) for a in sys.argv[1:4])
peers = []
for i in range(count):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    # From addresses of their own, 25 a address, as for the crowd above.
    s.bind(("127.0.1.%d" % (1 + i // 25), 0))
    s.connect(("127.0.0.1", port))
    s.send(b"GET / HTTP/1.1\r\nHost: bench\r\n\r\n")
    peers.append(s)
print("open", len(peers), flush=True)
time.sleep(limit)
PY
readers=$!
pids+=($readers)
before=$(rss_mb "$big_pid")
exec 5<"$work/readers.out"
read -r -u 5 _ opened
echo
echo "A library of 50,000 images with $opened connections that never read its $((page / 1024)) KiB status page"
echo "the page built and sent in $page_build s for its first Host"
echo "share's resident memory before them: $before MB"
beside_case "512-byte range among them" "/Folder%20042/Sub%200/Game%20042-001.po" "Range: bytes=512-1023"
echo "share's resident memory with them: $(rss_mb "$big_pid") MB"
kill "$readers" 2>/dev/null || true
