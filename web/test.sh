#!/usr/bin/env bash
# The browser player's tests: builds the browser build (incrementally), installs the test driver
# from the lockfile when it is missing or stale, and runs the page in headless chromium against the
# native tools and demo sequences. The native build is only read here, never built: under ctest
# the other tests run its programs at the same time.
#   web/test.sh NATIVE_BUILD_DIR WEB_BUILD_DIR [JOBS]
set -euo pipefail
web=$(cd "$(dirname "$0")" && pwd)
native=$(realpath "${1:?usage: web/test.sh NATIVE_BUILD_DIR WEB_BUILD_DIR [JOBS]}")
out=$(realpath -m "${2:?usage: web/test.sh NATIVE_BUILD_DIR WEB_BUILD_DIR [JOBS]}")
jobs=${3:-2}
# Debian's emscripten finds its Node modules only through NODE_PATH.
export NODE_PATH=/usr/share/nodejs
emcmake cmake -S "$web/.." -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$out" -j "$jobs"
if [ ! -d "$native/tracks/demo" ]; then
  echo "web/test.sh: no demo sequences in $native/tracks/demo (build the native tree first)" >&2
  exit 1
fi
if [ ! "$web/node_modules/.package-lock.json" -nt "$web/package-lock.json" ]; then
  (cd "$web" && npm ci --no-audit --no-fund --silent)
fi
cd "$web"
TQM_BUILD="$native" TQM_BUILD_WEB="$out" exec node --test tests/
