#!/usr/bin/env bash
# Installs what is missing, builds, and runs the application.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh"
app="$root/build/src/VuskImageManager/vusk-image-manager"
if [[ -x "$app" ]]; then
  exec "$app" "$@"
fi
echo "the application is not built yet: only the core library and its tests exist" >&2
exit 1
