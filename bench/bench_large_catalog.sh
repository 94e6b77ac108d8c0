#!/usr/bin/env bash
# The mirror over its whole life with catalogs just under its 64 MB bound from the fake catalog
# site: 64 MB of empty objects, of valid titles (about a million), of a copy map of millions of
# tiny entries, of one title whose name fills the catalog, of millions of titles of two short
# fields, and of a million titles whose images all lie in the folder (every one listed to the
# card). Each is read by a download job of serve-library; the card then asks for the hub, pages
# and searches, a browser for the status page; a later start on the same folder loads it again,
# is asked the same and syncs. Prints, per catalog, its bytes and the share's memory at its
# start, then for each step the share's peak memory over that start (VmHWM) as kB and as a
# multiple of the catalog, and the longest wait of a card's block read of a library image beside
# it (read a millisecond apart all along), against the longest of a quiet second before the
# first job; fails when a peak or what a later start holds passes FACTOR (default 6) times the
# catalog's bytes. Builds nothing: give it a Release build directory built with the tests (for
# serve-library).
#   bench/bench_large_catalog.sh BUILD_DIR [FACTOR]
set -euo pipefail
build="${1:?usage: bench_large_catalog.sh BUILD_DIR [FACTOR]}"
serve="$build/tests/support/serve-library"
[[ -x "$serve" ]] || { echo "no serve-library in $build"; exit 1; }
unset VUSK_EMPTY_BYTES VUSK_TITLES_BYTES VUSK_HOSTILE_BYTES VUSK_LISTED_BYTES VUSK_TITLES_FACTOR \
    VUSK_QUIET_SECONDS
VUSK_MEMORY_FACTOR="${2:-6}" exec bash "$(dirname "${BASH_SOURCE[0]}")/../tests/support/mirror_large_catalog_test.sh" "$serve"
