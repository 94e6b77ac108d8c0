#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Idempotent: when everything is already there it only checks and returns.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ clang pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev libssl-dev libasio-dev libavahi-client-dev libcurl4-openssl-dev nlohmann-json3-dev
  # the application's window, and the fonts it draws with
  qt6-base-dev libgl-dev fonts-dejavu-core
  # converters
  ffmpeg python3 python3-numpy python3-pil
  # sample sounds for the audio converter tests
  sound-theme-freedesktop
  # tests and benchmarks
  curl iproute2 dbus avahi-daemon avahi-utils wrk nginx-light
  # the share with openat2 refused, through strace's fault injection
  strace
  # the application on a virtual X11 desktop
  xvfb x11-utils xdotool x11-apps libxcb1-dev
  # the status page seen by a real browser
  chromium
  # sample photos, drawings and smooth wallpapers for the picture converter's tests and benchmark
  python-matplotlib-data mate-backgrounds desktop-base sway-backgrounds
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "installing: ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
