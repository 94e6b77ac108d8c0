#!/usr/bin/env bash
# serve-library's mirror reading catalogs just under its 64 MB bound from the fake catalog site
# on loopback: one of nothing but empty objects, one of many valid titles, and three shapes that
# cost the most per byte when held naively: a copy map of millions of tiny entries, one title
# whose name fills the catalog, and millions of titles of two short fields. The reading costs a
# small multiple of the catalog's bytes at its peak, and once the job has ended nothing but what
# the mirror keeps stays resident; a later start on the same folder, which reads "catalog.json"
# again, peaks and holds within the same bound.
#
# Prints each figure. VUSK_MEMORY_FACTOR bounds every peak and every later start as a multiple
# of the catalog's bytes (default 6); VUSK_TITLES_FACTOR does so for the two catalogs of many
# titles (default VUSK_MEMORY_FACTOR: under the address checker each title's block carries its
# own bookkeeping). VUSK_EMPTY_BYTES, VUSK_TITLES_BYTES and VUSK_HOSTILE_BYTES set the sizes of
# the catalogs (default just under 64 MB each: under the address checker, smaller ones keep the
# run within CI's time).
set -euo pipefail
serve="$1"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/share_port.sh"
source "$here/work_folder.sh"
source "$here/catalog_site.sh"
command -v curl >/dev/null || { echo "curl is missing"; exit 77; }
factor="${VUSK_MEMORY_FACTOR:-6}"
titlesFactor="${VUSK_TITLES_FACTOR:-$factor}"
# Freed memory that the address checker holds back for itself is no memory of the share's.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=8:allocator_release_to_os_interval_ms=0"

site="$work/site"
mkdir -p "$work/lib"
start_site "$site"
files="$siteBase/files"

limit=$((64 * 1024 * 1024))
hostile="${VUSK_HOSTILE_BYTES:-$((limit - 16))}"
# Writes catalogs of exactly their given bytes (the last item that fits, then spaces):
#   empty.json      {} over and over
#   titles.json     titles of about 70 bytes, each image just under the 64 MB bound, so that
#                   the sync reads the whole catalog, keeps its titles and then stops for want
#                   of room before any download
#   copymap.json    one title whose image claims more than any disk, at an address that is no
#                   web address (its download fails at once, without a request), and a copy
#                   map of millions of entries of a few bytes
#   hugename.json   that title, and one whose name is all the rest of the catalog
#   twofields.json  that title, then titles of nothing but a short name and an address that
#                   is no web address
"$python" - "$site" "${VUSK_EMPTY_BYTES:-$((limit - 16))}" "${VUSK_TITLES_BYTES:-$((limit - 16))}" \
    "$hostile" <<'PY'
import sys
site, emptySize, titlesSize, hostileSize = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
big = b'{"name":"Big","url":"big.po","bytes":1000000000000}'

def write(name, head, items, tail, size):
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
    assert len(body) == size
    open(site + "/" + name, "wb").write(body)

def empties():
    while True:
        yield b"{}"

def titles():
    n = 0
    while True:
        yield b'{"name":"Title %07d","url":"http://h/d/%07d.po","bytes":60000000}' % (n, n)
        n += 1

def entries():
    n = 0
    while True:
        yield b'"%x":"v"' % n
        n += 1

def twoFields():
    yield big
    n = 0
    while True:
        yield b'{"name":"T%07d","url":"%07d"}' % (n, n)
        n += 1

volumes, end = b'{"volumes":[', b"]}"
write("empty.json", volumes, empties(), end, emptySize)
write("titles.json", volumes, titles(), end, titlesSize)
write("copymap.json", volumes + big + b'],"mirror":{', entries(), b"}}", hostileSize)
head = volumes + big + b',{"url":"http://h/d/huge.po","name":"'
tail = b'"}]}'
name = b"N" * (hostileSize - len(head) - len(tail))
open(site + "/hugename.json", "wb").write(head + name + tail)
write("twofields.json", volumes, twoFields(), end, hostileSize)
PY
count=$(grep -o '"name"' "$site/titles.json" | wc -l)
entries=$(grep -o '":"v"' "$site/copymap.json" | wc -l)
twoFields=$(($(grep -o '"name"' "$site/twofields.json" | wc -l) - 1))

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

# One job on a new share: the catalog NAME, the line it logs; sets bytes, before, start, peak
# and after (kB).
measure() {
    bytes=$(stat -c %s "$site/$1")
    start_share "$work/mirror-$1" "$files/$1"
    # Heap and stacks only: the pages of the libraries mapped in as the share works are no
    # memory a catalog takes. The peak counts every page, so it is taken over every page at the
    # start.
    before=$(status RssAnon)
    start=$(status VmRSS)
    began=$(ms)
    begin
    send download
    send wait
    answer idle
    took=$(($(ms) - began))
    logged "$2"
    peak=$(status VmHWM)
    after=$(status RssAnon)
    echo "$1: $bytes bytes, $took ms, anonymous $before kB before and $after kB after, peak of all $peak kB over $start kB at the start"
}

# A later start on the folder of the last job, which loads its "catalog.json" again; against
# the first start's heap. Bounded by FACTOR times the catalog.
restart() {
    local bound=$(($1 * bytes / 1024))
    stop_share
    local began
    began=$(ms)
    start_share "$work/mirror-$name" "$files/$name"
    begin
    send wait
    answer idle
    local held peakAgain
    held=$(status RssAnon)
    peakAgain=$(status VmHWM)
    echo "$name again: $(($(ms) - began)) ms, anonymous $held kB, peak of all $peakAgain kB"
    ((peakAgain - start < bound)) ||
        fail "a later start took $((peakAgain - start)) kB, over $1 times the catalog"
    ((held - before < bound)) ||
        fail "a later start holds $((held - before)) kB, over $1 times the catalog"
}

# The job's peak against FACTOR times the catalog.
bounded() {
    ((peak - start < $1 * bytes / 1024)) ||
        fail "the job on $name took $((peak - start)) kB, over $1 times the catalog"
}

# ---- Empty objects: no title, so the job fails and keeps nothing.
name=empty.json
measure "$name" "Vusk Catalog Local R/W: download stopped: the catalog came back empty"
bounded "$factor"
((after - before < 32 * 1024)) || fail "$((after - before)) kB stayed after a catalog without titles"
[[ ! -e "$work/mirror-empty.json/catalog.json" ]] || fail "an empty catalog was written"
stop_share

# ---- Valid titles: all of them read and kept in the record, then the sync stops short of
# room. The job's peak holds the sync's plan besides the titles; what stays is the titles
# themselves, under a kilobyte each (a document tree per title took more).
name=titles.json
measure "$name" "Vusk Catalog Local R/W: download stopped: not enough room: .*"
echo "titles: $count, $(((after - before) * 1024 / count)) bytes each kept"
bounded "$titlesFactor"
((after - before < count)) || fail "$((after - before)) kB stayed after the job, over 1 kB a title"
base="http://127.0.0.1:$port"
# The titles are kept whole in the mirror's record; none is listed to the card, since no image
# of them is on the disk.
hub=$(curl -sf "$base/vusk-local/vusk-hub.json") || fail "the mirror's hub was not answered"
grep -q '"total": 0,' <<<"$hub" || fail "titles without images are listed: ${hub:0:300}"
cmp -s "$site/titles.json" "$work/mirror-titles.json/catalog.json" || fail "catalog.json differs"
restart "$titlesFactor"
stop_share

# ---- A copy map of millions of tiny entries beside one title: all of them kept.
name=copymap.json
measure "$name" "Vusk Catalog Local R/W download: 0 image(s) fetched (0 KB), 1 failed .*"
echo "copy map entries: $entries, $(((after - before) * 1024 / entries)) bytes each kept"
bounded "$factor"
((after - before < factor * bytes / 1024)) ||
    fail "$((after - before)) kB stayed after the job, over $factor times the catalog"
cmp -s "$site/$name" "$work/mirror-$name/catalog.json" || fail "catalog.json differs"
restart "$factor"
stop_share

# ---- One title whose name is all the rest of the catalog: no catalog needs such a text, so
# that title is not mirrored, and the log names it without repeating it whole.
name=hugename.json
measure "$name" "Vusk Catalog Local R/W download: 0 image(s) fetched (0 KB), 1 failed .*"
logged "not mirrored: NNNN.*(a text in it is longer than 64 KiB)"
grep -o "not mirrored: N*" "$log" | awk 'length($0) > 200 { bad = 1 } END { exit bad }' ||
    fail "the log repeats the huge name"
bounded "$factor"
((after - before < 32 * 1024)) || fail "$((after - before)) kB stayed after the job"
cmp -s "$site/$name" "$work/mirror-$name/catalog.json" || fail "catalog.json differs"
restart "$factor"
stop_share

# ---- Millions of titles of nothing but a short name and address.
name=twofields.json
measure "$name" \
    "Vusk Catalog Local R/W download: 0 image(s) fetched (0 KB), $((twoFields + 1)) failed .*"
echo "titles of two fields: $twoFields, $(((after - before) * 1024 / twoFields)) bytes each kept"
bounded "$titlesFactor"
((after - before < titlesFactor * bytes / 1024)) ||
    fail "$((after - before)) kB stayed after the job, over $titlesFactor times the catalog"
cmp -s "$site/$name" "$work/mirror-$name/catalog.json" || fail "catalog.json differs"
restart "$titlesFactor"
stop_share
echo "ok"
