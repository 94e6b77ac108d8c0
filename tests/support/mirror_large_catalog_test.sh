#!/usr/bin/env bash
# serve-library's mirror reading catalogs just under its 64 MB bound from the fake catalog site
# on loopback: one of nothing but empty objects, one of many valid titles, three shapes that cost
# the most per byte when held naively (a copy map of millions of tiny entries, one title whose
# name fills the catalog, millions of titles of two short fields), and one of titles whose images
# all lie in the folder already, so that every title is listed to the card. Each catalog is read
# by a download job, then the card asks for the hub, pages and searches and a browser for the
# status page; a later start on the same folder reads everything again, is asked the same and
# syncs, and the catalogs of titles are synced once more after their first title changed.
# The share's peak memory stays a small multiple of the catalog's bytes all along, and once the
# job has ended nothing but what the mirror keeps stays resident.
#
# A card reads blocks of a library image all the while; the longest time one of its reads waited
# during each step is printed beside the longest of the quiet seconds before each first job
# (VUSK_QUIET_SECONDS, default 10): on a loaded machine the share's thread waits for a processor
# now and then, whatever it does.
#
# Prints each figure. VUSK_MEMORY_FACTOR bounds every peak and every later start as a multiple
# of the catalog's bytes (default 6); VUSK_TITLES_FACTOR does so for the catalogs of many titles
# (default VUSK_MEMORY_FACTOR: under the address checker each title's block carries its own
# bookkeeping). VUSK_EMPTY_BYTES, VUSK_TITLES_BYTES, VUSK_HOSTILE_BYTES and VUSK_LISTED_BYTES
# set the sizes of the catalogs (default just under 64 MB each: under the address checker,
# smaller ones keep the run within CI's time).
set -euo pipefail
serve="$1"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/share_port.sh"
source "$here/work_folder.sh"
source "$here/catalog_site.sh"
command -v curl >/dev/null || { echo "curl is missing"; exit 77; }
factor="${VUSK_MEMORY_FACTOR:-6}"
quietSeconds="${VUSK_QUIET_SECONDS:-10}"
titlesFactor="${VUSK_TITLES_FACTOR:-$factor}"
# Freed memory that the address checker holds back for itself is no memory of the share's.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=8:allocator_release_to_os_interval_ms=0"

site="$work/site"
mkdir -p "$work/lib"
"$python" "$here/make_library.py" po "$work/lib/Disk.po" DISK 280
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
#   listed.json     titles of a name, an address and a size, whose images all lie in the
#                   folder before the first download (links to one file): the download adopts
#                   them all, and the card is shown every title
"$python" - "$site" "${VUSK_EMPTY_BYTES:-$((limit - 16))}" "${VUSK_TITLES_BYTES:-$((limit - 16))}" \
    "$hostile" "${VUSK_LISTED_BYTES:-$((limit - 16))}" <<'PY'
import sys
site, emptySize, titlesSize, hostileSize, listedSize = sys.argv[1], *map(int, sys.argv[2:])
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

def listed():
    n = 0
    while True:
        yield b'{"name":"Title %07d","url":"d/%07d.po","bytes":143360}' % (n, n)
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
write("listed.json", volumes, listed(), end, listedSize)
PY
count=$(grep -o '"name"' "$site/titles.json" | wc -l)
entries=$(grep -o '":"v"' "$site/copymap.json" | wc -l)
twoFields=$(($(grep -o '"name"' "$site/twofields.json" | wc -l) - 1))
listed=$(grep -o '"name"' "$site/listed.json" | wc -l)
# The images of listed.json, each a link to a file of a 140 KiB disk's size (a file takes at
# most 65,000 links on some file systems).
mkdir -p "$work/mirror-listed.json/disks"
"$python" - "$work" "$listed" <<'PY'
import os, sys
work, n = sys.argv[1], int(sys.argv[2])
disks = work + "/mirror-listed.json/disks/"
for i in range(n):
    seed = work + "/seed%d.po" % (i // 60000)
    if i % 60000 == 0:
        open(seed, "wb").truncate(143360)
    os.link(seed, disks + "%07d.po" % i)
PY

source "$here/mirror_share.sh"
status() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$pid/status"; }
begin() { mark=$(wc -l <"$log"); }
send() { printf '%s\n' "$1" >&3; }
logged() {
    # A loaded machine under the address checker reads 64 MB slowly.
    for _ in $(seq 12000); do
        tail -n +"$((mark + 1))" "$log" | grep -- "^[0-9:]\{8\}  $1\$" >/dev/null && return 0
        sleep 0.05
    done
    fail "nothing matches \"$1\""
}
answer() {
    for _ in $(seq 12000); do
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
# Runs a job of the mirror to its end: "download" or "sync".
job() {
    send "$1"
    send wait
    answer idle
}
now() { date +%s.%N; }
base() { echo "http://127.0.0.1:$port"; }

# The card reading blocks of the library's image beside everything the share does; started
# with each share, and ended by its end.
reads=""
start_reader() {
    reads="$work/reads$round"
    : >"$reads"
    "$python" "$here/block_reader.py" "$port" /Disk.po "$reads" &
    pids+=($!)
    for _ in $(seq 600); do
        grep -q ' 0 ' "$reads" && return 0
        sleep 0.05
    done
    fail "the block reader read nothing"
}
# The longest wait of a block read sent from FROM to TO, and how many were answered: "MS COUNT".
longest() { "$python" "$here/block_reader.py" --longest "$reads" "$1" "$2"; }
times() { awk -v a="$1" -v b="$bytes" 'BEGIN { printf "%.1f", a * 1024 / b }'; }

# A step of the mirror's life: NAME, then the command that runs it. Prints the share's peak
# memory since its start, as kB over its start and as a multiple of the catalog, and the longest
# block read during the step; the peak over BOUND times the catalog fails the test. Keeps the
# highest of each for the catalog's last line.
peakSeen=0
peakStep=""
worstSeen=0
worstStep=""
step() {
    local what="$1" from to worst answered hwm over
    shift
    from=$(now)
    "$@"
    to=$(now)
    # The reader counts its reads a second at a time: the step's last second is counted once
    # the reader has begun the next one.
    local next=${to%.*}
    for _ in $(seq 100); do
        awk -v s="$next" 'NF == 3 && $1 >= s { found = 1 } END { exit !found }' "$reads" && break
        sleep 0.05
    done
    read -r worst answered < <(longest "$from" "$to")
    hwm=$(status VmHWM)
    over=$((hwm - start))
    if ((over > peakSeen)); then
        peakSeen=$over
        peakStep=$what
    fi
    if awk -v a="$worst" -v b="$worstSeen" 'BEGIN { exit !(a > b) }'; then
        worstSeen=$worst
        worstStep=$what
    fi
    printf '  %-30s peak %9d kB, %5s times the catalog; longest block read %7.1f ms (%d)\n' \
        "$what" "$over" "$(times "$over")" "$worst" "$answered"
    ((over < bound * bytes / 1024)) ||
        fail "$what on $name took $over kB, over $bound times the catalog"
}
get() {
    curl -sf -o "$work/reply" "$(base)$1" || fail "GET $1 was not answered"
}
# What the card and a browser ask of the mirror: its hub, pages (first, middle, last), searches
# (every title, a category and a machine, a page past the last), the disk catalog that carries
# the mirror's count, and the status page.
requests() {
    step "hub" get /vusk-local/vusk-hub.json
    local total
    total=$(sed -n 's/^  "total": \([0-9]*\),$/\1/p' "$work/reply")
    [[ "$total" == "$1" ]] || fail "the hub lists ${total:-nothing}, not $1: $(head -c 300 "$work/reply")"
    local pages=$(((total + 17) / 18))
    step "first page" get /vusk-local/vusk-volumes.json
    step "middle page" get "/vusk-local/vusk-volumes-$(((pages + 1) / 2)).json"
    step "last page" get "/vusk-local/vusk-volumes-$pages.json"
    step "search, every title" get "/vusk-local/search?q=t&p=2"
    step "search, category, machine" get "/vusk-local/search?q=1&cat=g&host=8"
    step "search past the last page" get "/vusk-local/search?q=title&p=999999999"
    step "disk catalog page" get /vusk-volumes.json
    step "status page" get /
    [[ "$1" == 0 ]] || grep -q "$1 titles" "$work/reply" || fail "the status page shows no $1 titles"
}

# One job on a new share: the catalog NAME, the line it logs, then the titles the card is shown
# after it; sets bytes, before, start and after (kB) and prints every step.
measure() {
    name="$1"
    bytes=$(stat -c %s "$site/$1")
    bound="$4"
    start_share "$work/mirror-$1" "$files/$1"
    start_reader
    # Heap and stacks only: the pages of the libraries mapped in as the share works are no
    # memory a catalog takes. The peak counts every page, so it is taken over every page at the
    # start.
    before=$(status RssAnon)
    start=$(status VmRSS)
    peakSeen=0
    worstSeen=0
    local from
    from=$(now)
    sleep "$quietSeconds"
    read -r quiet _ < <(longest "$from" "$(now)")
    echo "$1: $bytes bytes; the share's start $start kB, anonymous $before kB;" \
        "longest block read of $quietSeconds quiet seconds $quiet ms"
    local began
    began=$(ms)
    begin
    step "download" job download
    echo "  (the download took $(($(ms) - began)) ms)"
    logged "$2"
    after=$(status RssAnon)
    echo "  anonymous $after kB after the job"
    requests "$3"
}

# A later start on the folder of the last job, which loads its record files again, then a sync
# and the card's requests; measured against the first start's memory. TITLES is what the card
# is shown; given "changed" as well, the catalog then changes at its first title and is synced
# again.
restart() {
    stop_share
    local began
    began=$(ms)
    start_share "$work/mirror-$name" "$files/$name"
    start_reader
    begin
    send wait
    answer idle
    local held
    held=$(status RssAnon)
    echo "$name again: $(($(ms) - began)) ms to come up"
    step "later start" true
    ((held - before < bound * bytes / 1024)) ||
        fail "a later start holds $((held - before)) kB, over $bound times the catalog"
    requests "$1"
    begin
    step "sync" job sync
    echo "  anonymous $(status RssAnon) kB after the sync"
    if [[ "${2:-}" == changed ]]; then
        # The catalog's first title changed (its name's first letter in the other case): the
        # sync reads it whole beside the titles held.
        "$python" - "$site/$name" <<'PY'
import sys
path = sys.argv[1]
text = bytearray(open(path, "rb").read())
at = text.index(b'"name":"') + len(b'"name":"')
text[at] ^= 0x20
open(path, "wb").write(text)
PY
        begin
        step "sync, the catalog changed" job sync
    fi
    echo "  $name over its life: at most $(times "$peakSeen") times the catalog ($peakStep);" \
        "the longest block read $worstSeen ms ($worstStep) beside $quiet ms while quiet"
}

# ---- Empty objects: no title, so the job fails and keeps nothing.
measure empty.json "Vusk Catalog Local R/W: download stopped: the catalog came back empty" 0 "$factor"
((after - before < 32 * 1024)) || fail "$((after - before)) kB stayed after a catalog without titles"
[[ ! -e "$work/mirror-empty.json/catalog.json" ]] || fail "an empty catalog was written"
stop_share

# ---- Valid titles: all of them read and kept in the record, then the sync stops short of
# room. The job's peak holds the sync's plan besides the titles; what stays is the titles
# themselves, under a kilobyte each (a document tree per title took more).
measure titles.json "Vusk Catalog Local R/W: download stopped: not enough room: .*" 0 \
    "$titlesFactor"
echo "  titles: $count, $(((after - before) * 1024 / count)) bytes each kept"
((after - before < count)) || fail "$((after - before)) kB stayed after the job, over 1 kB a title"
cmp -s "$site/titles.json" "$work/mirror-titles.json/catalog.json" || fail "catalog.json differs"
restart 0 changed
stop_share

# ---- A copy map of millions of tiny entries beside one title: all of them kept.
measure copymap.json "Vusk Catalog Local R/W download: 0 image(s) fetched (0 KB), 1 failed .*" 0 \
    "$factor"
echo "  copy map entries: $entries, $(((after - before) * 1024 / entries)) bytes each kept"
((after - before < factor * bytes / 1024)) ||
    fail "$((after - before)) kB stayed after the job, over $factor times the catalog"
cmp -s "$site/$name" "$work/mirror-$name/catalog.json" || fail "catalog.json differs"
restart 0
stop_share

# ---- One title whose name is all the rest of the catalog: no catalog needs such a text, so
# that title is not mirrored, and the log names it without repeating it whole.
measure hugename.json "Vusk Catalog Local R/W download: 0 image(s) fetched (0 KB), 1 failed .*" 0 \
    "$factor"
logged "not mirrored: NNNN.*(a text in it is longer than 64 KiB)"
grep -o "not mirrored: N*" "$log" | awk 'length($0) > 200 { bad = 1 } END { exit bad }' ||
    fail "the log repeats the huge name"
((after - before < 32 * 1024)) || fail "$((after - before)) kB stayed after the job"
cmp -s "$site/$name" "$work/mirror-$name/catalog.json" || fail "catalog.json differs"
restart 0
stop_share

# ---- Millions of titles of nothing but a short name and an address that is no web address:
# every download fails at once.
measure twofields.json \
    "Vusk Catalog Local R/W download: 0 image(s) fetched (0 KB), $((twoFields + 1)) failed .*" 0 \
    "$titlesFactor"
echo "  titles of two fields: $twoFields, $(((after - before) * 1024 / twoFields)) bytes each kept"
((after - before < titlesFactor * bytes / 1024)) ||
    fail "$((after - before)) kB stayed after the job, over $titlesFactor times the catalog"
cmp -s "$site/$name" "$work/mirror-$name/catalog.json" || fail "catalog.json differs"
restart 0 changed
stop_share

# ---- Titles whose images are all in the folder: each adopted as the user's, all listed.
measure listed.json "Vusk Catalog Local R/W download: 0 image(s) fetched (0 KB)" "$listed" \
    "$titlesFactor"
echo "  listed titles: $listed, $(((after - before) * 1024 / listed)) bytes each kept"
((after - before < titlesFactor * bytes / 1024)) ||
    fail "$((after - before)) kB stayed after the job, over $titlesFactor times the catalog"
restart "$listed" changed
stop_share
echo "ok"
