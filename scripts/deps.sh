#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
#   scripts/deps.sh [bench]
# Quiet when everything is already there.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config make
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libgif-dev libimagequant-dev libsdl2-dev libcli11-dev
  clang libclang-rt-14-dev
  xvfb xdotool xauth libx11-dev
  emscripten chromium
)
# `deps.sh bench`: also FFmpeg, whose decoders the benchmark runs beside ours and which makes the
# clips of bench/clips.sh; nothing else needs it.
[ "${1:-}" = bench ] && packages+=(ffmpeg)
# Node.js and npm for the page's build and tests: Debian's, unless the machine has its own.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
