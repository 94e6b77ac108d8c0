#!/usr/bin/env bash
# serve-library's mirror reading catalogs just under its 64 MB bound from the fake catalog site
# on loopback: one of nothing but empty objects and one of many valid titles. The reading costs
# a small multiple of the catalog's bytes at its peak, and once the job has ended nothing but
# the titles kept stays resident.
#
# Prints each figure; VUSK_MEMORY_FACTOR sets the peak's bound as a multiple of the catalog's
# bytes (default 8), VUSK_TITLES_FACTOR that of the job on titles, which also plans the sync
# (default 16), VUSK_EMPTY_BYTES and VUSK_TITLES_BYTES the sizes of the two catalogs (default
# just under 64 MB each: under the address checker, smaller ones keep the run within CI's time).
set -euo pipefail
serve="$1"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/share_port.sh"
source "$here/work_folder.sh"
source "$here/catalog_site.sh"
command -v curl >/dev/null || { echo "curl is missing"; exit 77; }
factor="${VUSK_MEMORY_FACTOR:-8}"
# Freed memory that the address checker holds back for itself is no memory of the share's.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=8:allocator_release_to_os_interval_ms=0"

site="$work/site"
mkdir -p "$work/lib"
start_site "$site"
files="$siteBase/files"

limit=$((64 * 1024 * 1024))
# Writes a catalog of exactly BYTES bytes: KIND "empty" repeats {}, KIND "titles" repeats a
# title of about 60 bytes whose image is far larger than any disk, so that the sync reads the
# whole catalog, keeps its titles and then stops for want of room before any download.
"$python" - "$site" "${VUSK_EMPTY_BYTES:-$((limit - 16))}" "${VUSK_TITLES_BYTES:-$((limit - 16))}" <<'PY'
import sys
site, emptySize, titlesSize = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
head, tail = b'{"volumes":[', b"]}"

def write(name, items, size):
    body = bytearray(head)
    first = True
    for item in items:
        piece = item if first else b"," + item
        if len(body) + len(piece) + len(tail) > size:
            break
        body += piece
        first = False
    body += b" " * (size - len(body) - len(tail))
    body += tail
    open(site + "/" + name, "wb").write(body)

def empties():
    while True:
        yield b"{}"

def titles():
    n = 0
    while True:
        yield b'{"name":"Title %07d","url":"http://h/d/%07d.po","bytes":%d}' % (n, n, 10**12)
        n += 1

write("empty.json", empties(), emptySize)
write("titles.json", titles(), titlesSize)
PY
count=$(grep -o '"name"' "$site/titles.json" | wc -l)

source "$here/mirror_share.sh"
status() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$pid/status"; }
begin() { mark=$(wc -l <"$log"); }
send() { printf '%s\n' "$1" >&3; }
logged() {
    # A loaded machine under the address checker reads 64 MB slowly.
    for _ in $(seq 6000); do
        tail -n +"$((mark + 1))" "$log" | grep -- "^[0-9:]\{8\}  $1\$" >/dev/null && return 0
        sleep 0.05
    done
    fail "nothing matches \"$1\""
}
answer() {
    for _ in $(seq 6000); do
        tail -n +"$((mark + 1))" "$log" | grep -- "^$1\$" >/dev/null && return 0
        sleep 0.05
    done
    fail "no \"$1\""
}
stop_share() {
    exec 3>&-
    kill -TERM "$pid"
    wait "$pid" || fail "serve-library did not stop cleanly"
}
ms() { echo $(($(date +%s%N) / 1000000)); }

# One job on a new share: the catalog NAME, the line it logs; sets before, peak and after (kB).
measure() {
    bytes=$(stat -c %s "$site/$1")
    budget=$((factor * bytes / 1024))
    start_share "$work/mirror-$1" "$files/$1"
    # Heap and stacks only: the pages of the libraries mapped in as the share works are no
    # memory a catalog takes.
    before=$(status RssAnon)
    began=$(ms)
    begin
    send download
    send wait
    answer idle
    took=$(($(ms) - began))
    logged "$2"
    peak=$(status VmHWM)
    after=$(status RssAnon)
    echo "$1: $bytes bytes, $took ms, anonymous $before kB before and $after kB after, peak of all $peak kB"
}

# ---- Empty objects: no title, so the job fails and keeps nothing.
measure empty.json "Vusk Catalog Local R/W: download stopped: the catalog came back empty"
((peak - before < budget)) || fail "reading took $((peak - before)) kB, over $factor times the catalog"
((after - before < 32 * 1024)) || fail "$((after - before)) kB stayed after a catalog without titles"
[[ ! -e "$work/mirror-empty.json/catalog.json" ]] || fail "an empty catalog was written"
stop_share

# ---- Valid titles: all of them read and kept in the record, then the sync stops short of
# room. The job's peak holds the sync's plan besides the titles; what stays is the titles
# themselves, under a kilobyte each (a document tree per title took more).
measure titles.json "Vusk Catalog Local R/W: download stopped: not enough room: .*"
echo "titles: $count, $(((after - before) * 1024 / count)) bytes each kept"
titlesFactor="${VUSK_TITLES_FACTOR:-16}"
((peak - before < titlesFactor * bytes / 1024)) ||
    fail "the job took $((peak - before)) kB, over $titlesFactor times the catalog"
((after - before < count)) || fail "$((after - before)) kB stayed after the job, over 1 kB a title"
base="http://127.0.0.1:$port"
# The titles are kept whole in the mirror's record; none is listed to the card, since no image
# of them is on the disk.
hub=$(curl -sf "$base/vusk-local/vusk-hub.json") || fail "the mirror's hub was not answered"
grep -q '"total": 0,' <<<"$hub" || fail "titles without images are listed: ${hub:0:300}"
cmp -s "$site/titles.json" "$work/mirror-titles.json/catalog.json" || fail "catalog.json differs"
stop_share
echo "ok"
