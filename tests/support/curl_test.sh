#!/usr/bin/env bash
# serve-library end to end with curl: ranges, uploads, block writes and a clean stop.
set -euo pipefail
source "$(dirname "$0")/share_port.sh"
serve="$1"
command -v curl >/dev/null || { echo "curl is missing"; exit 77; }

source "$(dirname "$0")/work_folder.sh"

lib="$work/lib"
mkdir -p "$lib/Games"
head -c 143360 /dev/urandom >"$lib/Games/Lode Runner.po"
cp "$lib/Games/Lode Runner.po" "$work/original.po"

"$serve" --library "$lib" --port 0 >"$work/log" 2>&1 &
pid=$!
pids+=("$pid")
port=$(share_port "$work/log")
[[ -n "$port" ]] || { echo "no port in the log:"; cat "$work/log"; exit 1; }
base="http://127.0.0.1:$port"
fail() { echo "FAIL: $*"; echo "--- log"; cat "$work/log"; exit 1; }

# Ranges
curl -sf -r 512-1023 "$base/Games/Lode%20Runner.po" -o "$work/range"
cmp "$work/range" <(tail -c +513 "$work/original.po" | head -c 512) || fail "range 512-1023"
curl -sf -r -512 "$base/Games/Lode%20Runner.po" -o "$work/tail"
cmp "$work/tail" <(tail -c 512 "$work/original.po") || fail "suffix range"
code=$(curl -s -o /dev/null -w '%{http_code}' -r 143360- "$base/Games/Lode%20Runner.po")
[[ "$code" == 416 ]] || fail "past the end gave $code"
curl -sf "$base/Games/Lode%20Runner.po" -o "$work/whole"
cmp "$work/whole" "$work/original.po" || fail "whole image"

# A block write with curl's upload
head -c 512 /dev/urandom >"$work/block"
code=$(curl -s -o /dev/null -w '%{http_code}' -T "$work/block" \
    -H 'Content-Range: bytes 1024-1535/143360' "$base/Games/Lode%20Runner.po")
[[ "$code" == 200 ]] || fail "block write gave $code"
cmp <(tail -c +1025 "$lib/Games/Lode Runner.po" | head -c 512) "$work/block" || fail "block not on disk"

# Heads that other programs read differently write nothing: a space before a header's colon,
# a Transfer-Encoding, even an empty one, a Host past 261 bytes
cp "$lib/Games/Lode Runner.po" "$work/before.po"
code=$(curl -s -o /dev/null -w '%{http_code}' -T "$work/block" \
    -H 'Content-Range : bytes 512-1023/143360' "$base/Games/Lode%20Runner.po")
[[ "$code" == 400 ]] || fail "a space before the colon gave $code"
code=$(curl -s -o /dev/null -w '%{http_code}' -T "$work/block" \
    -H 'Content-Range: bytes 512-1023/143360' -H 'Transfer-Encoding;' "$base/Games/Lode%20Runner.po")
[[ "$code" == 501 ]] || fail "an empty Transfer-Encoding gave $code"
code=$(curl -s -o /dev/null -w '%{http_code}' -T "$work/block" \
    -H 'Content-Range: bytes 512-1023/143360' -H "Host: $(head -c 262 /dev/zero | tr '\0' h)" \
    "$base/Games/Lode%20Runner.po")
[[ "$code" == 400 ]] || fail "a Host past 261 bytes gave $code"
cmp "$lib/Games/Lode Runner.po" "$work/before.po" || fail "a malformed head wrote"
# Any other Host goes into the links as sent: markup too, escaped by the JSON writer.
page=$(curl -sf -H 'Host: <b>"share"</b>' "$base/vusk-volumes.json") || fail "a Host of markup"
grep -qF '"url": "http://<b>\"share\"</b>/Games/Lode%20Runner.po"' <<<"$page" ||
    fail "a Host of markup is not in the links as sent"

# Lines of any length are read; a head past 262,144 bytes is closed with no reply
long=$(head -c 9000 /dev/zero | tr '\0' h)
code=$(curl -s -o /dev/null -w '%{http_code}' -H "X-Long: $long" "$base/vusk-volumes.json")
[[ "$code" == 200 ]] || fail "a long header line gave $code"
code=$(curl -s -o /dev/null -w '%{http_code}' "$base/vusk-volumes.json?q=$long")
[[ "$code" == 200 ]] || fail "a long request line gave $code"
printf 'X-Huge: %s\n' "$(head -c 270000 /dev/zero | tr '\0' h)" >"$work/huge-header"
code=$(curl -s -o /dev/null -w '%{http_code}' -H @"$work/huge-header" "$base/vusk-volumes.json" || true)
[[ "$code" == 000 ]] || fail "a head past the limit gave $code"

# A document upload, its listing and reading it back by its alias
printf 'letter to mom' >"$work/letter.txt"
code=$(curl -s -o /dev/null -w '%{http_code}' -T "$work/letter.txt" "$base/files/letter%20to%20mom.txt")
[[ "$code" == 201 ]] || fail "upload gave $code"
curl -sf "$base/files?fmt=txt" | grep -q "LETTERTOMOM.TXT" || fail "listing lacks the alias"
[[ "$(curl -sf "$base/files/LETTERTOMOM.TXT")" == "letter to mom" ]] || fail "read by alias"
head -c 4194305 /dev/zero >"$work/big"
code=$(curl -s -o /dev/null -w '%{http_code}' -T "$work/big" "$base/files/big.bin")
[[ "$code" == 413 ]] || fail "oversized upload gave $code"

# The log lines arrive on standard output as they happen
sleep 0.2
grep -q "GET Lode Runner.po \[0-143359\]" "$work/log" || fail "no whole-read line"
grep -q "PUT Lode Runner.po @1024 +512" "$work/log" || fail "no write line"
grep -q "files: letter to mom.txt saved" "$work/log" || fail "no upload line"

kill -TERM "$pid"
wait "$pid" || fail "serve-library did not stop cleanly"
pid=""
echo "ok"
