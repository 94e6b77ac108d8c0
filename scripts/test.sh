#!/usr/bin/env bash
# Installs what is missing, then configures, builds (warnings are errors, sanitizers on)
# and runs every test.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VUSK_TEST_BUILD_DIR:-$root/build-test}"

bash "$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DVUSK_WERROR=ON -DVUSK_SANITIZE=ON -DVUSK_BUILD_TESTS=ON -DVUSK_BUILD_BENCH=ON
cmake --build "$build" -j"$(nproc)"

# The core also builds with clang, warnings as errors, so that either compiler's sanitizers
# and fuzzers can run on it.
cmake -S "$root" -B "$build-clang" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DVUSK_WERROR=ON -DVUSK_BUILD_TESTS=OFF -DVUSK_BUILD_BENCH=OFF
cmake --build "$build-clang" -j"$(nproc)" --target ShareCore

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
