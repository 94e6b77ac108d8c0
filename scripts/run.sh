#!/usr/bin/env bash
# Installs what is missing, builds, and runs the application with the given arguments
# ("--snapshot out.png [LIBRARY] [--theme 8bit|gs] [--size WxH] ..." renders the window into a
# PNG file without a display).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VUSK_BUILD_DIR:-$root/build}"
bash "$root/scripts/build.sh"
exec "$build/src/VuskImageManager/vusk-image-manager" "$@"
