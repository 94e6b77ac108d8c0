#!/usr/bin/env bash
# serve-library's mirror killed with SIGKILL in the middle of a first download and of an update
# sync, at several points, against the fake catalog site on loopback. A sync run to its end
# afterwards must leave no image that the mirror fetched taken for the user's (adopted as found
# in the folder, marked yours or newer), and every image as the site has it.
set -euo pipefail
serve="$1"
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/share_port.sh"
source "$here/work_folder.sh"
source "$here/catalog_site.sh"

count=60
site="$work/site"
mirror="$work/mirror"
disks="$mirror/disks"
mkdir -p "$site" "$work/lib"
# New bytes for every image, of sizes that differ from image to image.
fill_site() {
    "$python" -c 'import os, sys
for i in range(1, int(sys.argv[2]) + 1):
    with open(os.path.join(sys.argv[1], "d%02d.po" % i), "wb") as f:
        f.write(os.urandom(8192 + i * 97))' "$site" "$count"
}
fill_site

# Every reply waits a little, so that a download of all images takes about a second.
start_site "$site" --slow 0.05
slow="$siteBase/slow"
"$python" - "$site" "$slow" "$count" <<'PY'
import json, sys
site, base, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
names = ["d%02d.po" % i for i in range(1, count + 1)]
volumes = [{"name": n, "url": base + "/" + n, "bytes": 0} for n in names]
json.dump({"volumes": volumes}, open(site + "/catalog.json", "w"))
PY

source "$here/mirror_share.sh"
# Kills the share with SIGKILL once the test's condition holds, or once the job ended.
kill_when() {
    local condition="$1"
    for _ in $(seq 2000); do
        eval "$condition" && break
        grep -q "image(s) fetched" "$log" && break
        sleep 0.01
    done
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null || true
    exec 3>&-
}
placed() { find "$disks" -maxdepth 1 -name '*.po' "$@" 2>/dev/null | wc -l; }

# The first download, cut off after 3, 20 and 45 images took their names.
for at in 3 20 45; do
    start_share "$mirror" "$slow/catalog.json"
    echo download >&3
    kill_when "[[ \$(placed) -ge $at ]]"
done

# A sync run to its end, then the checks.
finish_and_check() {
    start_share "$mirror" "$slow/catalog.json"
    echo sync >&3
    echo wait >&3
    for _ in $(seq 3000); do
        grep -q '^idle$' "$log" && break
        sleep 0.01
    done
    grep -q '^idle$' "$log" || fail "the sync did not end"
    exec 3>&-
    kill -TERM "$pid"
    wait "$pid" || fail "serve-library did not stop cleanly"
    ! cat "$work"/log* | grep -q "was already in the folder\|newer copy on" ||
        fail "a fetched image was taken for the user's"
    local marked
    marked=$(awk -F'\t' '!/^#/ && ($5 != "ok" || $7 != "0")' "$mirror/images.tsv")
    [[ -z "$marked" ]] || fail "images marked as the user's: $marked"
    [[ $(grep -vc '^#' "$mirror/images.tsv") -eq $count ]] || fail "the record misses images"
    (cd "$site" && md5sum d*.po) >"$work/site.md5"
    (cd "$disks" && md5sum --quiet -c "$work/site.md5") || fail "images differ from the site's"
    [[ $(find "$disks" -name '*.part' | wc -l) -eq 0 ]] || fail "part files were left"
}
finish_and_check

# Every image changes on the site; the update sync is cut off after 2, 15 and 40 of them were
# replaced.
sleep 1 # the new downloads' times differ from the first ones'
fill_site
touch "$work/marker"
for at in 2 15 40; do
    start_share "$mirror" "$slow/catalog.json"
    echo sync >&3
    kill_when "[[ \$(placed -newer \"\$work/marker\") -ge $at ]]"
done
finish_and_check
echo "ok"
