#!/usr/bin/env bash
# scripts/check-layers on copies of src/: the tree as it is passes, and each planted upward
# include fails with a line naming the file, the line and the include.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

"$ROOT/scripts/check-layers" "$ROOT/src" >/dev/null

# plant FILE INCLUDE EXPECTED: a copy of src/ with INCLUDE added to FILE must fail, saying EXPECTED.
plant() {
  rm -rf "$WORK/src"
  cp -r "$ROOT/src" "$WORK/src"
  echo "#include \"$2\"" >>"$WORK/src/$1"
  if "$ROOT/scripts/check-layers" "$WORK/src" 2>"$WORK/err"; then
    echo "FAIL: check-layers passed with $2 included from $1" >&2
    exit 1
  fi
  if ! grep -qF -- "$3" "$WORK/err"; then
    echo "FAIL: expected '$3' in:" >&2
    cat "$WORK/err" >&2
    exit 1
  fi
}

plant cli/base/console.h cli/output/output.h 'cli/base/console.h:'
plant cli/base/console.h cli/output/output.h 'includes "cli/output/output.h": output is above base'
plant cli/client/http.cpp cli/entry/main_entry.h 'entry is above client'
plant cli/chat/chat.cpp cli/gitops/gitops.h 'gitops is a room of the same floor as chat'
plant vantrel/json/parse.cpp cli/base/console.h 'src/vantrel must not include src/cli'
plant tui/app.cpp cli/app/orva_app.h 'src/tui must not include src/cli'
plant cli/base/console.cpp sandbox/store.h 'src/cli must not include src/sandbox'
echo "check-layers: passes on src/ and fails on each planted upward include"
