#!/usr/bin/env bash
# The status page in a real browser: headless Chromium loads it from serve-library on loopback,
# and what a person sees there is checked: the share's address, the categories, the disk images
# with links that download, the audio and pictures with what is still converting, the
# documents and the local catalog mirror. Names holding markup show as text.
set -euo pipefail
serve="$1"
command -v chromium >/dev/null || { echo "chromium is missing"; exit 77; }
command -v curl >/dev/null || { echo "curl is missing"; exit 77; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is missing"; exit 77; }
source "$(dirname "${BASH_SOURCE[0]}")/share_fixture.sh"

lib="$work/lib"
make_disk po "$lib/Games/Lode Runner.po" LODE 280 --boot
make_disk po "$lib/Games/Tom & Jerry <Deluxe>.po" TOM 280
make_disk 2mg "$lib/Utilities/Copy II Plus.2mg" COPYIIPLUS 1600
"$python" "$support/make_library.py" shr "$lib/Games/Lode Runner.shr"
mkdir -p "$lib/Music" "$lib/files"
# Raw PCM as the card plays it: a track at once. Bytes that are no sound stay waiting.
ffmpeg -nostdin -loglevel error -f lavfi -i "sine=frequency=440:duration=3" -f u8 -ac 1 \
    -ar 21973 "$lib/Music/Tone <A4>.pcm"
printf 'not a sound' >"$lib/Music/Broken & Lost.mp3"
printf 'dear mom' >"$lib/files/Letter & <Notes>.txt"

site="$work/site"
make_disk po "$site/karateka.po" KARATEKA 280 --boot
start_catalog_site "$site"
printf '{"volumes": [{"name": "Karateka", "url": "%s", "bytes": 143360, "cat": "G"}]}' \
    "$site_files/karateka.po" >"$site/catalog.json"

start_share "$lib" --local-dir "$work/mirror" --catalog-url "$site_files/catalog.json"
command_share download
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
sees "TEXT Apple II categories: /vusk-your-hub.json (3, what the card lists under Your source)"
sees "TEXT Games (3)"
sees "TEXT Music (1)"
sees "TEXT Utilities (1)"
sees "LINK Games	${base}search?cat=Games"
sees "TEXT Catalog: /vusk-volumes.json (3 disk images, 1 page, writable)"
sees "TEXT Copy II Plus (0.8 MB, 1600 blocks)"
sees "TEXT Lode Runner (0.1 MB, 280 blocks, bootable)"
sees "TEXT Tom & Jerry <Deluxe> (0.1 MB, 280 blocks)"
sees "LINK Lode Runner	${base}Games/Lode%20Runner.po"
sees "LINK Tom & Jerry <Deluxe>	${base}Games/Tom%20%26%20Jerry%20%3CDeluxe%3E.po"
sees "LINK Copy II Plus	${base}Utilities/Copy%20II%20Plus.2mg"
sees "TEXT Audio: /vusk-audio.json (1 track, u8/21973/mono PCM)"
sees "TEXT Tone <A4> (3 s, 64 KB)"
sees "LINK Tone <A4>	${base}audio/Music/Tone%20%3CA4%3E.pcm"
sees "TEXT Broken & Lost (transcoding...)"
sees "TEXT Pictures: /vusk-pictures.json (1 still, 320x200 SHR)"
sees "TEXT Lode Runner (SHR)"
sees "LINK Lode Runner	${base}pictures/Games/Lode%20Runner.shr"
sees "TEXT Files: /files/ (1 document in the files folder, writable)"
sees "TEXT Letter & <Notes>.txt (LETTERNOTES.TXT, 8 bytes)"
sees "LINK Letter & <Notes>.txt	${base}files/Letter%20%26%20%3CNotes%3E.txt"
sees "TEXT Vusk Catalog Local R/W: /vusk-local/vusk-hub.json (1 titles, 1 images, 140 KB, 0 yours, 0 newer)"
sees "LINK /vusk-local/vusk-hub.json	${base}vusk-local/vusk-hub.json"
# Markup in names stays text: the page holds no element but its own.
elements=$(sed -n 's/^ELEMENT //p' "$work/seen" | sort | tr '\n' ' ')
[[ "$elements" == "a body code h1 i li p ul " ]] || fail "unexpected elements: $elements"

# Every disk image, track, picture and document link downloads the file itself.
downloads=0
while IFS=$'\t' read -r text href; do
    case "$text|$href" in
    "Lode Runner|${base}Games/"*) file="$lib/Games/Lode Runner.po" ;;
    "Lode Runner|${base}pictures/"*) file="$lib/Games/Lode Runner.shr" ;;
    "Tone <A4>|"*) file="$lib/Music/Tone <A4>.pcm" ;;
    "Tom & Jerry <Deluxe>|"*) file="$lib/Games/Tom & Jerry <Deluxe>.po" ;;
    "Copy II Plus|"*) file="$lib/Utilities/Copy II Plus.2mg" ;;
    "Letter & <Notes>.txt|"*) file="$lib/files/Letter & <Notes>.txt" ;;
    *) continue ;;
    esac
    curl -sf "$href" -o "$work/download" || fail "$href does not download"
    cmp -s "$work/download" "$file" || fail "$href gives other bytes than $file"
    downloads=$((downloads + 1))
done < <(sed -n 's/^LINK //p' "$work/seen")
((downloads == 6)) || fail "$downloads links downloaded, not 6"

stop_share
echo "ok"
