#!/usr/bin/env bash
# The mirror reading catalogs just under its 64 MB bound from the fake catalog site: 64 MB of
# empty objects and 64 MB of valid titles (about a million), each read by a download job of
# serve-library. Prints, per catalog, its bytes beside the job's time, the share's peak memory
# and the heap left after the job, and fails when the peak passes FACTOR times the catalog's
# bytes. Builds nothing: give it a Release build directory.
#   bench/bench_large_catalog.sh BUILD_DIR [FACTOR]
set -euo pipefail
build="${1:?usage: bench_large_catalog.sh BUILD_DIR [FACTOR]}"
serve="$build/tests/support/serve-library"
[[ -x "$serve" ]] || { echo "no serve-library in $build"; exit 1; }
unset VUSK_TITLES_BYTES
VUSK_MEMORY_FACTOR="${2:-8}" exec bash "$(dirname "${BASH_SOURCE[0]}")/../tests/support/mirror_large_catalog_test.sh" "$serve"
