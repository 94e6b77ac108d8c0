#!/usr/bin/env bash
# Installs what is missing and builds an optimised tree in build/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VUSK_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVUSK_BUILD_TESTS=OFF \
  -DVUSK_BUILD_BENCH=ON
cmake --build "$build" -j"$(nproc)"
