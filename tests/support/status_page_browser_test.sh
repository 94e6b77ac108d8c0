#!/usr/bin/env bash
# The status page in a real browser: headless Chromium loads it from serve-library on loopback,
# and what a person sees there is checked: the share's address, the categories, the disk images
# with links that download, and the documents. Names holding markup show as text.
set -euo pipefail
serve="$1"
command -v chromium >/dev/null || { echo "chromium is missing"; exit 77; }
command -v curl >/dev/null || { echo "curl is missing"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/share_fixture.sh"

lib="$work/lib"
make_disk po "$lib/Games/Lode Runner.po" LODE 280 --boot
make_disk po "$lib/Games/Tom & Jerry <Deluxe>.po" TOM 280
make_disk 2mg "$lib/Utilities/Copy II Plus.2mg" COPYIIPLUS 1600
mkdir -p "$lib/files"
printf 'dear mom' >"$lib/files/Letter & <Notes>.txt"

start_share "$lib"
browse "$base" "$work/dom.html"
"$python" "$support/seen_page.py" --base "$base" "$work/dom.html" >"$work/seen"

sees() {
    grep -qxF -- "$1" "$work/seen" || {
        echo "--- what the browser shows"
        cat "$work/seen"
        fail "the page does not show: $1"
    }
}

sees "TEXT ] Vusk IMAGE MANAGER"
sees "TEXT Image Source URL for the card: $base"
sees "TEXT Apple II categories: /vusk-your-hub.json (2, what the card lists under Your source)"
sees "TEXT Games (2)"
sees "TEXT Utilities (1)"
sees "LINK Games	${base}search?cat=Games"
sees "TEXT Catalog: /vusk-volumes.json (3 disk images, 1 page, writable)"
sees "TEXT Copy II Plus (0.8 MB, 1600 blocks)"
sees "TEXT Lode Runner (0.1 MB, 280 blocks, bootable)"
sees "TEXT Tom & Jerry <Deluxe> (0.1 MB, 280 blocks)"
sees "LINK Lode Runner	${base}Games/Lode%20Runner.po"
sees "LINK Tom & Jerry <Deluxe>	${base}Games/Tom%20%26%20Jerry%20%3CDeluxe%3E.po"
sees "LINK Copy II Plus	${base}Utilities/Copy%20II%20Plus.2mg"
sees "TEXT Files: /files/ (1 document in the files folder, writable)"
sees "TEXT Letter & <Notes>.txt (LETTERNOTES.TXT, 8 bytes)"
sees "LINK Letter & <Notes>.txt	${base}files/Letter%20%26%20%3CNotes%3E.txt"
# Markup in names stays text: the page holds no element but its own.
elements=$(sed -n 's/^ELEMENT //p' "$work/seen" | sort | tr '\n' ' ')
[[ "$elements" == "a body code h1 li p ul " ]] || fail "unexpected elements: $elements"

# Every disk image and document link downloads the file itself.
while IFS=$'\t' read -r text href; do
    case "$text" in
    "Lode Runner") file="$lib/Games/Lode Runner.po" ;;
    "Tom & Jerry <Deluxe>") file="$lib/Games/Tom & Jerry <Deluxe>.po" ;;
    "Copy II Plus") file="$lib/Utilities/Copy II Plus.2mg" ;;
    "Letter & <Notes>.txt") file="$lib/files/Letter & <Notes>.txt" ;;
    *) continue ;;
    esac
    curl -sf "$href" -o "$work/download" || fail "$href does not download"
    cmp -s "$work/download" "$file" || fail "$href gives other bytes than $file"
done < <(sed -n 's/^LINK //p' "$work/seen")

stop_share
echo "ok"
