#!/usr/bin/env bash
# The mirror reading catalogs just under its 64 MB bound from the fake catalog site, each read by
# a download job of serve-library and then loaded again by a later start on the same folder:
# 64 MB of empty objects, of valid titles (about a million), of a copy map of millions of tiny
# entries, of one title whose name fills the catalog, and of millions of titles of two short
# fields. Prints, per catalog, its bytes beside the job's time, the share's peak memory and the
# heap left after the job, and the same for the later start; fails when a peak or what a later
# start holds passes FACTOR (default 6) times the catalog's bytes. Builds nothing: give it a
# Release build directory.
#   bench/bench_large_catalog.sh BUILD_DIR [FACTOR]
set -euo pipefail
build="${1:?usage: bench_large_catalog.sh BUILD_DIR [FACTOR]}"
serve="$build/tests/support/serve-library"
[[ -x "$serve" ]] || { echo "no serve-library in $build"; exit 1; }
unset VUSK_EMPTY_BYTES VUSK_TITLES_BYTES VUSK_HOSTILE_BYTES VUSK_TITLES_FACTOR
VUSK_MEMORY_FACTOR="${2:-6}" exec bash "$(dirname "${BASH_SOURCE[0]}")/../tests/support/mirror_large_catalog_test.sh" "$serve"
