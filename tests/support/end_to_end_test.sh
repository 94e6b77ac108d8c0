#!/usr/bin/env bash
# The whole core on one road, driven over HTTP the way the card drives it: a library of real
# ProDOS disk images and documents, shared by serve-library on loopback.
set -euo pipefail
serve="$1"
command -v curl >/dev/null || { echo "curl is missing"; exit 77; }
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

start_share "$lib"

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

# The status page shows it all
curl -sf "$base" -o "$work/page.html"
for seen in "<code style=\"color:#fff\">$base</code>" \
    "<li><a href=\"/search?cat=Games\">Games</a> (2)</li>" \
    "(3 disk images, 1 page,"$'\n'"writable)" \
    "<li><a href=\"/Games/Lode%20Runner.po\">Lode Runner</a> (0.1 MB, 280 blocks, bootable)</li>" \
    "<li><a href=\"/files/Letter%20to%20Mom.txt\">Letter to Mom.txt</a> (LETTERTOMOM.TXT, 20 bytes)</li>"; do
    grep -qF -- "$seen" "$work/page.html" || fail "the status page lacks $seen"
done

stop_share
grep -qF "PUT Lode Runner.po @3584 +512" "$work/log" || fail "no write line in the log"
grep -qF "files: receiving Letter to Mom.txt (20 bytes, in pieces)" "$work/log" || fail "no upload line"
echo "ok"
