#!/usr/bin/env bash
# The whole core on one road, driven over HTTP the way the card drives it: a library of real
# ProDOS disk images, a tone that the share converts, a picture that is also a disk's cover,
# documents, and the local catalog mirror synced from the fake catalog site, all shared by
# serve-library on loopback.
set -euo pipefail
serve="$1"
command -v curl >/dev/null || { echo "curl is missing"; exit 77; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is missing"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/share_fixture.sh"

# check_json PATH CONDITION: the JSON document at the share's PATH, as d, meets the Python
# condition.
check_json() {
    curl -sf "$base$1" -o "$work/doc.json" || fail "GET $1"
    "$python" - "$work/doc.json" "$2" <<'PY' || fail "GET $1 does not meet: $2"
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
if not eval(sys.argv[2]):
    print(json.dumps(d, indent=1))
    sys.exit(1)
PY
}
# json_value PATH EXPRESSION: one value of the JSON document at the share's PATH.
json_value() {
    curl -sf "$base$1" | "$python" -c 'import json, sys; d = json.load(sys.stdin); print(eval(sys.argv[1]))' "$2"
}
# put PATH FILE CONTENT-RANGE: the status code of the PUT.
put() {
    curl -s -o /dev/null -w '%{http_code}' -T "$2" -H "Content-Range: $3" "$base$1"
}

lib="$work/lib"
make_disk po "$lib/Games/Lode Runner.po" LODE 280 --boot
make_disk po "$lib/Games/Arcade/Choplifter.po" CHOP 280
make_disk 2mg "$lib/Utilities/Copy II Plus.2mg" COPYIIPLUS 1600
cp "$lib/Games/Lode Runner.po" "$work/lode.po"
mkdir -p "$lib/Music"
ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=440:duration=2" -ac 1 -ar 44100 \
    "$lib/Music/Tone.wav"
"$python" "$support/make_library.py" shr "$lib/Games/Lode Runner.shr"

# The maker's catalog: two titles on the fake catalog site
site="$work/site"
make_disk po "$site/karateka.po" KARATEKA 280 --boot
make_disk po "$site/oregon.po" OREGON 280
start_catalog_site "$site"
printf '{"volumes": [%s, %s]}' \
    "{\"name\": \"Karateka\", \"url\": \"$site_files/karateka.po\", \"bytes\": 143360, \"blocks\": 280, \"boot\": true, \"cat\": \"G\"}" \
    "{\"name\": \"Oregon Trail\", \"url\": \"$site_files/oregon.po\", \"bytes\": 143360, \"blocks\": 280, \"cat\": \"E\"}" \
    >"$site/catalog.json"

start_share "$lib" --local-dir "$work/mirror" --catalog-url "$site_files/catalog.json"

# The category list, one category and the first catalog page
check_json vusk-your-hub.json 'd["total"] == 3 and [(c["name"], c["n"]) for c in d["cats"]] == [("Games", 2), ("Utilities", 1)]'
check_json "search?cat=Games" '[v["name"] for v in d["volumes"]] == ["Choplifter", "Lode Runner"]'
check_json vusk-volumes.json 'd["total"] == 3 and [(v["name"], v["blocks"], v["boot"]) for v in d["volumes"]] == [("Choplifter", 280, False), ("Copy II Plus", 1600, False), ("Lode Runner", 280, True)]'
lode=$(json_value vusk-volumes.json '[v["url"] for v in d["volumes"] if v["name"] == "Lode Runner"][0]')
[[ "$lode" == "${base}Games/Lode%20Runner.po" ]] || fail "Lode Runner is at $lode"

# The volume directory's key block, read by range as the card reads blocks
curl -sf -r 1024-1535 "$lode" -o "$work/block2"
cmp -s "$work/block2" <(tail -c +1025 "$work/lode.po" | head -c 512) || fail "block 2 by range"
[[ "$(dd if="$work/block2" bs=1 skip=5 count=4 status=none)" == LODE ]] || fail "no volume name in block 2"

# A block written back and read again
head -c 512 /dev/urandom >"$work/block7"
code=$(put "Games/Lode%20Runner.po" "$work/block7" "bytes 3584-4095/143360")
[[ "$code" == 200 ]] || fail "block write answered $code"
curl -sf -r 3584-4095 "$lode" -o "$work/again"
cmp -s "$work/again" "$work/block7" || fail "the written block does not read back"
cmp -s <(head -c 3584 "$lib/Games/Lode Runner.po") <(head -c 3584 "$work/lode.po") ||
    fail "the write touched the blocks before it"

# A document uploaded in two pieces, then listed and read by its alias
printf 'Dear Mom, all well.\n' >"$work/letter"
head -c 10 "$work/letter" >"$work/piece1"
tail -c +11 "$work/letter" >"$work/piece2"
code=$(put "files/Letter%20to%20Mom.txt" "$work/piece1" "bytes 0-9/20")
[[ "$code" == 201 ]] || fail "first piece answered $code"
check_json "files/" 'd["files"] == []'
code=$(put "files/Letter%20to%20Mom.txt" "$work/piece2" "bytes 10-19/20")
[[ "$code" == 201 ]] || fail "last piece answered $code"
curl -sf "${base}files?fmt=txt" | grep -qxF "LETTERTOMOM.TXT	Letter to Mom.txt	20" ||
    fail "the text listing lacks the letter"
check_json "files/" '[(f["name"], f["a2"], f["bytes"]) for f in d["files"]] == [("Letter to Mom.txt", "LETTERTOMOM.TXT", 20)]'
cmp -s <(curl -sf "${base}files/LETTERTOMOM.TXT") "$work/letter" || fail "the letter by its alias"

# A picture, which is also the cover of the disk of its name
check_json vusk-pictures.json '[(p["name"], p["bytes"]) for p in d["tracks"]] == [("Lode Runner", 32768)]'
picture=$(json_value vusk-pictures.json 'd["tracks"][0]["url"]')
cmp -s <(curl -sf "$picture") "$lib/Games/Lode Runner.shr" || fail "the picture's bytes"
check_json vusk-volumes.json '[v.get("cover") for v in d["volumes"]] == [None, None, "'"${base}"'pictures/Games%2FLode%20Runner.shr"]'

# A track: the share converts the tone, then plays it as PCM, by range too
wait_for_log "transcode done: 1 track(s) ready"
check_json vusk-audio.json '[(t["name"], t["secs"], t["rate"]) for t in d["tracks"]] == [("Tone", 2, 21973)]'
track=$(json_value vusk-audio.json 'd["tracks"][0]["url"]')
bytes=$(json_value vusk-audio.json 'd["tracks"][0]["bytes"]')
curl -sf "$track" -o "$work/track.pcm" || fail "GET $track"
[[ $(stat -c %s "$work/track.pcm") == "$bytes" ]] || fail "the track is not $bytes bytes"
curl -sf -r 21973-22996 "$track" -o "$work/second"
cmp -s "$work/second" <(tail -c +21974 "$work/track.pcm" | head -c 1024) || fail "track by range"
check_json vusk-your-hub.json 'd["total"] == 3'
check_json "vusk-your-hub.json?i=a" '[(c["name"], c["n"]) for c in d["cats"]] == [("Music", 1)]'

# The mirror: downloaded from the catalog site, then browsed as the card's second hub
command_share download
check_json vusk-local/vusk-hub.json 'd["total"] == 2 and [(c["k"], c["n"]) for c in d["cats"]] == [("G", 1), ("E", 1)]'
check_json vusk-local/vusk-volumes.json '[(v["name"], v["bytes"]) for v in d["volumes"]] == [("Karateka", 143360), ("Oregon Trail", 143360)]'
check_json vusk-volumes.json 'd["vusklocal"] == 2'
karateka=$(json_value vusk-local/vusk-volumes.json 'd["volumes"][0]["url"]')
[[ "$karateka" == "${base}vusk-local/disks/karateka.po" ]] || fail "Karateka is at $karateka"
cmp -s <(curl -sf "$karateka") "$site/karateka.po" || fail "the mirror image's bytes"

# A block written into a mirror image makes it the user's own: a sync after the catalog's copy
# changed marks it newer and leaves the card's block in place
head -c 512 /dev/urandom >"$work/block9"
code=$(put "vusk-local/disks/karateka.po" "$work/block9" "bytes 4608-5119/143360")
[[ "$code" == 200 ]] || fail "mirror block write answered $code"
cmp -s <(curl -sf -r 4608-5119 "$karateka") "$work/block9" || fail "the mirror block does not read back"
curl -sf "$base" | grep -qF "(2 titles, 2 images, 280 KB, 1 yours, 0 newer)</p></body>" ||
    fail "the status page does not count the image as yours"
make_disk po "$site/karateka.po" KARATEKA2 280 --boot
command_share sync
cmp -s <(curl -sf -r 4608-5119 "$karateka") "$work/block9" || fail "the sync replaced the user's copy"

# The status page shows it all
curl -sf "$base" -o "$work/page.html"
for seen in "<code style=\"color:#fff\">$base</code>" \
    "<li><a href=\"/search?cat=Games\">Games</a> (3)</li>" \
    "<li><a href=\"/search?cat=Music\">Music</a> (1)</li>" \
    "(3 disk images, 1 page,"$'\n'"writable)" \
    "<li><a href=\"/Games/Lode%20Runner.po\">Lode Runner</a> (0.1 MB, 280 blocks, bootable)</li>" \
    "<li><a href=\"/audio/Music/Tone.pcm\">Tone</a> (2 s, $((bytes / 1024)) KB)</li>" \
    "<li><a href=\"/pictures/Games/Lode%20Runner.shr\">Lode Runner</a> (SHR)</li>" \
    "<li><a href=\"/files/Letter%20to%20Mom.txt\">Letter to Mom.txt</a> (LETTERTOMOM.TXT, 20 bytes)</li>" \
    "<p>Vusk Catalog Local R/W: <a style=\"color:#3fda66\" href=\"/vusk-local/vusk-hub.json\">" \
    "(2 titles, 2 images, 280 KB, 1 yours, 1 newer)</p></body>"; do
    grep -qF -- "$seen" "$work/page.html" || fail "the status page lacks $seen"
done

stop_share
grep -qF "PUT Lode Runner.po @3584 +512" "$work/log" || fail "no write line in the log"
grep -qF "files: receiving Letter to Mom.txt (20 bytes, in pieces)" "$work/log" || fail "no upload line"
echo "ok"
