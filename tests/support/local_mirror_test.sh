#!/usr/bin/env bash
# serve-library with the local catalog mirror, driven through its commands on standard input,
# against the fake catalog site on loopback.
set -euo pipefail
source "$(dirname "$0")/share_port.sh"
serve="$1"
here="$(cd "$(dirname "$0")" && pwd)"
command -v curl >/dev/null || { echo "curl is missing"; exit 77; }
python=python3
[[ -x /usr/bin/python3 ]] && python=/usr/bin/python3

work=$(mktemp -d)
pid=""
site=""
cleanup() {
    exec 3>&-
    [[ -z "$pid" ]] || { kill "$pid" && wait "$pid"; } 2>/dev/null || true
    [[ -z "$site" ]] || { kill "$site" && wait "$site"; } 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/site" "$work/lib"
head -c 1024 /dev/urandom >"$work/site/a.po"
head -c 1024 /dev/urandom >"$work/site/b.po"
head -c 6400 /dev/urandom >"$work/site/slow.po" # five seconds at the trickle's pace

"$python" "$here/fake_catalog_site.py" --root "$work/site" >"$work/ports" 2>"$work/site.err" &
site=$!
sitePort=$(site_port "$work/ports")
[[ -n "$sitePort" ]] || { echo "the fake catalog site did not start"; exit 1; }
files="http://127.0.0.1:$sitePort/files"
catalog() {
    local volumes="" name url
    for entry in "$@"; do
        name="${entry%%=*}"
        url="${entry#*=}"
        volumes+="${volumes:+,}{\"name\": \"$name\", \"url\": \"$url\", \"bytes\": 1024}"
    done
    printf '{"volumes": [%s]}' "$volumes" >"$work/site/catalog.json"
}
catalog "Alpha=$files/a.po" "Beta=$files/b.po"

mkfifo "$work/in"
ZUM_LOCAL_TIMEOUT=0.5 ZUM_LOCAL_HOST_REST=0.5 "$serve" --library "$work/lib" --port 0 \
    --local-dir "$work/mirror" --catalog-url "$files/catalog.json" <"$work/in" >"$work/log" 2>&1 &
pid=$!
exec 3>"$work/in"
# Commands that wait on standard input before the share is up: the first one's log lines are
# not lost.
printf 'download\nwait\n' >&3
port=$(share_port "$work/log")
[[ -n "$port" ]] || { echo "no port in the log:"; cat "$work/log"; exit 1; }
base="http://127.0.0.1:$port"
fail() { echo "FAIL: $*"; echo "--- log"; cat "$work/log"; exit 1; }

# Lines are looked for after the mark: the log's end when a group of commands began.
mark=0
begin() { mark=$(wc -l <"$work/log"); }
send() { printf '%s\n' "$1" >&3; }
# Waits for a line since the mark that matches the regular expression.
await() {
    for _ in $(seq 200); do
        tail -n +"$((mark + 1))" "$work/log" | grep -- "$1" >/dev/null && return 0
        sleep 0.05
    done
    fail "nothing matches \"$1\""
}
answer() { await "^$1\$"; }                 # a line the command prints itself
logged() { await "^[0-9:]\{8\}  $1\$"; }  # a message of the share's log

answer "idle"
logged "Vusk Catalog Local R/W: download started"
logged "Vusk Catalog Local R/W download: 2 image(s) fetched (2 KB)"
logged "Vusk Catalog Local R/W: 2 titles, 2 images, 2 KB on disk"

# The mirror through the share
curl -sf "$base/vusk-local/vusk-hub.json" | grep -q '"total": 2' || fail "hub total"
curl -sf "$base/vusk-volumes.json" | grep -q '"vusklocal": 2' || fail "no mirror count"
curl -sf -r 100-199 "$base/vusk-local/disks/a.po" -o "$work/range"
cmp "$work/range" <(tail -c +101 "$work/site/a.po" | head -c 100) || fail "mirror image range"

# A card's write makes the image the user's; a sync leaves it, a reset fetches it again.
head -c 512 /dev/urandom >"$work/block"
begin
code=$(curl -s -o /dev/null -w '%{http_code}' -T "$work/block" \
    -H 'Content-Range: bytes 0-511/1024' "$base/vusk-local/disks/a.po")
[[ "$code" == 200 ]] || fail "mirror write gave $code"
logged "PUT a.po @0 +512"
logged "a.po is yours now (written to); sync will leave it alone"
begin
send "sync"
send "wait"
answer "idle"
logged "Vusk Catalog Local R/W sync: 0 image(s) fetched (0 KB)"
cmp <(head -c 512 "$work/mirror/disks/a.po") "$work/block" || fail "sync replaced the user's image"
begin
send "reset a.po"
send "wait"
answer "idle"
logged "Vusk Catalog Local R/W reset: 1 image(s) fetched (1 KB)"
cmp "$work/mirror/disks/a.po" "$work/site/a.po" || fail "reset kept the user's image"

# Synced just now: the timer's check starts nothing.
begin
send "auto-sync"
answer "not started"

# An image the user puts into the folder is found by the quiet check.
head -c 1024 /dev/zero >"$work/mirror/disks/Extra.po"
begin
send "mark-written"
send "wait"
answer "idle"
curl -sf "$base/vusk-local/vusk-hub.json" | grep -q '"total": 3' || fail "added image not listed"

begin
send "rescan"
logged "rescan: 0 disk image(s), 0 track(s), 0 picture(s), 0 file(s)"

# While a job runs the mirror cannot be removed; a stop ends the job.
catalog "Alpha=$files/a.po" "Beta=$files/b.po" "Slow=http://127.0.0.1:$sitePort/trickle/slow.po"
begin
send "sync"
logged "Vusk Catalog Local R/W: sync started"
sleep 0.3
begin
send "remove"
answer "removed none"
begin
send "stop"
send "wait"
answer "idle"
logged "Vusk Catalog Local R/W sync stopped: .*"

begin
send "remove"
answer "removed 2"
logged "Vusk Catalog Local R/W removed: 2 image file(s) deleted from .*"
[[ -f "$work/mirror/disks/Extra.po" ]] || fail "the user's added image was removed"
[[ ! -e "$work/mirror/catalog.json" ]] || fail "the catalog was kept"
code=$(curl -s -o /dev/null -w '%{http_code}' "$base/vusk-local/disks/b.po")
[[ "$code" == 404 ]] || fail "removed image answered $code"

# Never synced since (as a new mirror): no automatic sync at launch.
begin
send "auto-sync-at-open"
answer "not started"

exec 3>&-
kill -TERM "$pid"
wait "$pid" || fail "serve-library did not stop cleanly"
pid=""
echo "ok"
