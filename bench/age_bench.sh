#!/usr/bin/env bash
# Decrypts a 256 MiB age file with the library (age_decrypt_tool) and with `age -d` in the same
# run, and prints the ratio of their median times ("orva/age = X", lower is faster) and the
# peak resident memory of each.
#   bench/age_bench.sh [BUILD_DIR]     (default build/bench, configured here as Release)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/bench}
SIZE_MIB=${AGE_BENCH_MIB:-256}

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVA_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$BUILD" --target age_decrypt_tool -j8 >/dev/null
TOOL=$(realpath "$BUILD/age_decrypt_tool")

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom >"$WORK/plain"
age-keygen -o "$WORK/key" 2>/dev/null
age -r "$(age-keygen -y "$WORK/key")" -o "$WORK/file.age" "$WORK/plain"
rm "$WORK/plain"

# Both read the file and write the plaintext to /dev/null.
ORVA_CMD="$TOOL $WORK/key $WORK/file.age >/dev/null"
AGE_CMD="age -d -i $WORK/key -o /dev/null $WORK/file.age"

hyperfine --style basic --warmup 2 --runs "${AGE_BENCH_RUNS:-15}" --export-csv "$WORK/times.csv" \
  -n orva "$ORVA_CMD" -n age "$AGE_CMD"

median() { awk -F, -v name="$1" '$1 == name { print $4 }' "$WORK/times.csv"; }
peak_kib() { /usr/bin/time -v sh -c "$1" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }'; }

ORVA_MEDIAN=$(median orva)
AGE_MEDIAN=$(median age)
FILE_BYTES=$(stat -c %s "$WORK/file.age")
ORVA_PEAK=$(peak_kib "$ORVA_CMD")
AGE_PEAK=$(peak_kib "$AGE_CMD")

echo
awk -v o="$ORVA_MEDIAN" -v a="$AGE_MEDIAN" -v op="$ORVA_PEAK" -v ap="$AGE_PEAK" -v f="$FILE_BYTES" 'BEGIN {
  printf "median: orva %.3f s, age %.3f s\n", o, a
  printf "orva/age = %.3f\n", o / a
  printf "peak RSS: orva %.1f MiB (%.2fx the file), age %.1f MiB; file %.1f MiB\n",
         op / 1024, op * 1024 / f, ap / 1024, f / 1048576
}'
