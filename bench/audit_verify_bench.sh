#!/usr/bin/env bash
# Times `orva audit verify` on an intact bundle of 1,000,000 live rows (about 300 bytes each)
# plus two sealed segments of 100,000 rows, against the floor of inflating and hashing the rows
# (`unzip -p BUNDLE audit.jsonl | sha256sum`), best of 3 each, and prints "verify/floor = X"
# (goal: at most 1.5). Then, on the bundle of 100,000 live rows and two 100,000-row segments,
# the median against the floor that also unpacks the segments (the row of memory_bench.sh;
# goal: at most 0.3), and the peak resident memory of the check at 100,000 and at 1,000,000
# live rows, which should not grow with the rows (goal: under 32 MiB).
#   bench/audit_verify_bench.sh [BUILD_DIR]     (default build/bench-audit, Release)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/bench-audit}
LIVE=${AUDIT_BENCH_ROWS:-1000000}

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$BUILD" --target orva audit_bundle_gen -j4 >/dev/null
ORVA=$(realpath "$BUILD/orva")
GEN=$(realpath "$BUILD/audit_bundle_gen")

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$GEN" "$WORK/big.zip" "$LIVE"
"$GEN" "$WORK/small.zip" 100000

VERIFY_CMD="$ORVA audit verify $WORK/big.zip >/dev/null"
FLOOR_CMD="unzip -p $WORK/big.zip audit.jsonl | sha256sum >/dev/null"
hyperfine --style basic --warmup 1 --runs 3 --export-csv "$WORK/times.csv" \
  -n verify "$VERIFY_CMD" -n floor "$FLOOR_CMD"

SMALL_VERIFY="$ORVA audit verify $WORK/small.zip >/dev/null"
SMALL_FLOOR="{ unzip -p $WORK/small.zip audit.jsonl; unzip -p $WORK/small.zip 'archive/*' | gunzip; } | sha256sum >/dev/null"
hyperfine --style basic --warmup 1 --runs "${AUDIT_BENCH_RUNS:-10}" --export-csv "$WORK/small.csv" \
  -n verify "$SMALL_VERIFY" -n floor "$SMALL_FLOOR"

best() { awk -F, -v name="$1" '$1 == name { print $7 }' "$WORK/times.csv"; }
median() { awk -F, -v name="$1" '$1 == name { print $4 }' "$WORK/small.csv"; }
peak_kib() { /usr/bin/time -v sh -c "$1" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }'; }

VERIFY_BEST=$(best verify)
FLOOR_BEST=$(best floor)
SMALL_VERIFY_MEDIAN=$(median verify)
SMALL_FLOOR_MEDIAN=$(median floor)
PEAK_SMALL=$(peak_kib "$ORVA audit verify $WORK/small.zip")
PEAK_BIG=$(peak_kib "$ORVA audit verify $WORK/big.zip")

echo "load: $(cut -d" " -f1-3 /proc/loadavg)"
awk -v v="$VERIFY_BEST" -v f="$FLOOR_BEST" -v ps="$PEAK_SMALL" -v pb="$PEAK_BIG" -v n="$LIVE" \
  -v sv="$SMALL_VERIFY_MEDIAN" -v sf="$SMALL_FLOOR_MEDIAN" 'BEGIN {
  printf "best of 3: verify %.3f s, floor %.3f s\n", v, f
  printf "verify/floor = %.2f\n", v / f
  printf "medians with segments unpacked too: verify %.3f s, floor %.3f s, ratio %.2f\n", sv, sf, sv / sf
  printf "peak RSS: %.1f MiB at 100,000 live rows, %.1f MiB at %d live rows\n",
         ps / 1024, pb / 1024, n
}'
