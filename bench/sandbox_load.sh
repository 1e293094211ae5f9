#!/usr/bin/env bash
# The sandbox's load test: 50 concurrent loopback clients for 10 seconds (sandbox_load), with
# its peak resident memory, and optionally SLOW connections trickling request heads in all
# along. Exits non-zero on any error or lost write. Not part of ctest.
#   bench/sandbox_load.sh [BUILD_DIR] [CLIENTS] [SECONDS] [SLOW]   (default build/bench, 50, 10, 0)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/bench}
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVA_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$BUILD" --target sandbox_load -j"${CMAKE_BUILD_PARALLEL_LEVEL:-4}" >/dev/null
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
status=0
/usr/bin/time -v -o "$WORK/time" "$BUILD/sandbox_load" "${2:-50}" "${3:-10}" "${4:-0}" || status=$?
awk -F': ' '/Maximum resident set size/ { printf "peak RSS %.1f MiB\n", $2 / 1024 }' "$WORK/time"
exit $status
