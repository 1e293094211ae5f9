#!/usr/bin/env bash
# Every manual page the build wrote renders at 80 columns without a warning from man or groff.
#   man_pages_test.sh MAN_DIR
set -euo pipefail
dir=$1
command -v man >/dev/null || { echo "man is not installed (scripts/setup installs it)"; exit 77; }
shopt -s nullglob
pages=("$dir"/*.1.gz)
[ ${#pages[@]} -gt 2 ] || { echo "FAIL: no manual pages in $dir" >&2; exit 1; }
# One page per process, several at a time: each prints what is wrong with it, or nothing.
failures=$(printf '%s\0' "${pages[@]}" | xargs -0 -n 1 -P 8 sh -c '
  warnings=$(MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null) || echo "FAIL: $1 does not render"
  [ -z "$warnings" ] || echo "FAIL: $1: $warnings"' sh)
if [ -n "$failures" ]; then
  echo "$failures" >&2
  exit 1
fi
