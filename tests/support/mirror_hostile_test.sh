#!/usr/bin/env bash
# serve-library's mirror against a catalog site that means harm, on loopback: catalogs nested
# deeper than any real one, file names that would name the user's own images, replies that
# never end, and a catalog that trickles while the mirror is stopped and the process is told to
# end.
set -euo pipefail
serve="$1"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/share_port.sh"
source "$here/work_folder.sh"
source "$here/catalog_site.sh"
command -v curl >/dev/null || { echo "curl is missing"; exit 77; }

site="$work/site"
mkdir -p "$work/lib"
start_site "$site"
files="$siteBase/files"
for n in a b good deep; do head -c 1024 /dev/urandom >"$site/$n.po"; done

# Writes a catalog into the site: catalog NAME, then "Title=address" pairs. A title named
# Deep=DEPTH:address carries arrays nested so that the catalog nests DEPTH levels.
catalog() {
    "$python" - "$site/$1" "${@:2}" <<'PY'
import json, sys
volumes = []
for entry in sys.argv[2:]:
    name, url = entry.split("=", 1)
    name = name.replace("\\n", "\n")
    if name == "Deep":
        depth, url = url.split(":", 1)
        arrays = int(depth) - 3
        volumes.append('{"name": "Deep", "url": %s, "extra": %s%s}'
                       % (json.dumps(url), "[" * arrays, "]" * arrays))
    else:
        volumes.append(json.dumps({"name": name, "url": url, "bytes": 1024}))
open(sys.argv[1], "w").write('{"volumes": [' + ", ".join(volumes) + "]}")
PY
}

source "$here/mirror_share.sh"
# The share on a mirror folder with a catalog address; its links start at base.
start_mirror_share() {
    start_share "$1" "$2"
    base="http://127.0.0.1:$port"
    mark=0
}
stop_share() {
    exec 3>&-
    kill -TERM "$pid"
    wait "$pid" || fail "serve-library did not stop cleanly"
}
mark=0
begin() { mark=$(wc -l <"$log"); }
send() { printf '%s\n' "$1" >&3; }
await() {
    for _ in $(seq 400); do
        tail -n +"$((mark + 1))" "$log" | grep -- "$1" >/dev/null && return 0
        sleep 0.05
    done
    fail "nothing matches \"$1\""
}
answer() { await "^$1\$"; }
logged() { await "^[0-9:]\{8\}  $1\$"; }
run_job() {
    begin
    send "$1"
    send "wait"
    answer "idle"
}
not_logged() {
    ! tail -n +"$((mark + 1))" "$log" | grep -q -- "$1" || fail "logged: $1"
}

# ---- Catalogs nested deeper than any real one: the job fails, the process lives on, and a
# title the card wrote into is retired as it should be once it leaves the catalog.
mirror="$work/mirror1"
catalog catalog.json "Alpha=$files/a.po" "Beta=$files/b.po"
start_mirror_share "$mirror" "$files/catalog.json"
run_job download
logged "Vusk Catalog Local R/W download: 2 image(s) fetched (2 KB)"
head -c 512 /dev/urandom >"$work/block"
begin
code=$(curl -s -o /dev/null -w '%{http_code}' -T "$work/block" \
    -H 'Content-Range: bytes 0-511/1024' "$base/vusk-local/disks/b.po")
[[ "$code" == 200 ]] || fail "the card's write gave $code"
logged "b.po is yours now (written to); sync will leave it alone"
cp "$mirror/catalog.json" "$work/catalog.before"
for depth in 150000 100000; do
    catalog catalog.json "Alpha=$files/a.po" "Deep=$depth:$files/deep.po"
    run_job sync
    logged "Vusk Catalog Local R/W: sync stopped: the catalog is nested deeper than 64 levels"
    cmp -s "$mirror/catalog.json" "$work/catalog.before" || fail "catalog.json was replaced"
    [[ ! -e "$mirror/disks/deep.po" ]] || fail "the deep title was fetched"
done
catalog catalog.json "Alpha=$files/a.po"
run_job sync
logged "no longer in the Vusk catalog: Beta (yours kept; Reset removes it)"
grep -q '"Beta"' "$mirror/kept.json" || fail "the retired title is not in kept.json"
curl -sf "$base/vusk-local/vusk-hub.json" | grep -q '"total": 2' || fail "the retired title is not listed"
stop_share

# ---- File names that would alias the user's own images, or that the record cannot hold.
mirror="$work/mirror2"
mkdir -p "$mirror/disks"
head -c 1024 /dev/zero >"$mirror/disks/mine.po"
head -c 1024 /dev/zero >"$mirror/disks/victim.po"
(cd "$mirror/disks" && md5sum mine.po victim.po) >"$work/own.md5"
catalog catalog.json "Good=$files/good.po" "Mine=$files/mine.po%00" \
    "Victim=$files/victim.po%00x" "Tab=$files/a%09b.po" "Line\\nfeed=$files/c%0Ad.po"
start_mirror_share "$mirror" "$files/catalog.json"
run_job download
for name in Mine Victim Tab 'Line\\nfeed'; do
    logged "not mirrored: $name (its file name holds a control character)"
done
logged "Vusk Catalog Local R/W download: 1 image(s) fetched (1 KB)"
# Every log line is whole: none begins with what followed the line feed.
not_logged "^feed"
code=$(curl -s -o /dev/null -w '%{http_code}' "$base/vusk-local/disks/victim.po%00x")
[[ "$code" != 200 ]] || fail "an aliased name served the user's image"
curl -sf "$base/vusk-local/vusk-hub.json" | grep -q '"total": 3' || fail "not one title and two added images"
! grep -q yours "$mirror/images.tsv" || fail "an image was taken for the user's"
run_job "reset all"
stop_share
start_mirror_share "$mirror" "$files/catalog.json"
run_job sync
not_logged "was already in the folder"
! grep -q yours "$mirror/images.tsv" || fail "an image was taken for the user's after a restart"
begin
send remove
answer "removed 1"
(cd "$mirror/disks" && md5sum --quiet -c "$work/own.md5") || fail "the user's images changed"
stop_share

# ---- Replies that never end: the catalog fails the job at its bound and the memory stays
# bounded; an image without a length ends at the largest image.
printf '{"volumes": [' >"$site/endless.json"
printf '{"name": "T", "url": "%s/t.po", "bytes": 143360},' "$files" >"$site/endless.json.more"
printf 'x' >"$site/big.po"
catalog images.json "Big=$siteBase/endless/big.po" "Good=$files/good.po"
mirror="$work/mirror3"
start_mirror_share "$mirror" "$siteBase/endless/endless.json"
run_job download
logged "Vusk Catalog Local R/W: download stopped: the catalog is larger than 64 MB"
peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
# Without a bound the reply took the process past a gigabyte within seconds.
((peak < 600 * 1024)) || fail "the endless catalog took the process to $peak kB"
echo "peak memory after an endless catalog: $peak kB"
stop_share
start_mirror_share "$mirror" "$files/images.json"
run_job download
logged "could not fetch big.po: larger than 64 MB"
[[ ! -e "$mirror/disks/big.po" && ! -e "$mirror/disks/big.po.part" ]] || fail "the endless image was kept"
stop_share

# ---- A catalog that trickles (fifty seconds of it): a stop ends its request, and so does
# SIGTERM the whole process, each within about a second.
cp "$site/catalog.json" "$site/trickle.json"
head -c 64000 /dev/zero | tr '\0' ' ' >>"$site/trickle.json"
mirror="$work/mirror4"
asked() {
    curl -sf "$siteBase/__clear" >/dev/null
    send "$1"
    for _ in $(seq 200); do
        curl -sf "$siteBase/__log" | grep -q "GET /trickle/trickle.json" && return 0
        sleep 0.05
    done
    fail "the catalog was not asked for"
}
ms() { echo $(($(date +%s%N) / 1000000)); }
start_mirror_share "$mirror" "$siteBase/trickle/trickle.json"
begin
asked sync
sleep 0.3
began=$(ms)
send stop
send wait
answer "idle"
took=$(($(ms) - began))
logged "Vusk Catalog Local R/W: sync stopped: the catalog was not read"
((took < 3000)) || fail "the stop took $took ms"
begin
asked sync
sleep 0.3
exec 3>&-
began=$(ms)
kill -TERM "$pid"
for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
done
took=$(($(ms) - began))
kill -0 "$pid" 2>/dev/null && fail "serve-library still runs $took ms after SIGTERM"
wait "$pid" || fail "serve-library did not stop cleanly"
echo "stopped in $took ms"
echo "ok"
