#!/usr/bin/env bash
# Runs tui_demo in a real terminal, a tmux pane, and checks what the pane shows: the layout, a
# resize that hides the sidebar, a modal and its result, the palette, a notification, and that
# the terminal modes are restored after quitting, after SIGTERM, SIGHUP and SIGSEGV, and when an
# exception leaves the loop. Exits 77 (skipped) without
# tmux. The demo reports each action once its frame is written; a capture is retried briefly,
# because tmux draws the pane after it reads the bytes.
set -euo pipefail
demo=${1:?usage: tmux_check.sh TUI_DEMO}
command -v tmux >/dev/null || { echo "tmux is not installed: skipped"; exit 77; }

work=$(mktemp -d)
sock="$work/tmux.sock"
tm() { tmux -S "$sock" "$@"; }
cleanup() { tm kill-server >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT

mkfifo "$work/reports"
exec 3<>"$work/reports"

cat > "$work/run.sh" <<EOS
stty -g > "$work/before"
"$demo" "$work/reports"
status=\$?
stty -g > "$work/after"
echo "exit:\$status" > "$work/reports"
EOS

fail() {
  echo "FAIL: $*"
  echo "--- pane:"
  tm capture-pane -p -t check || true
  exit 1
}
# Waits for the report that begins with $1; its line is left in $last.
expect() {
  local line
  while IFS= read -r -t 20 -u 3 line; do
    if [[ $line == "$1"* ]]; then
      last=$line
      return 0
    fi
  done
  fail "no report '$1'"
}
shows() {
  for _ in $(seq 200); do
    tm capture-pane -p -t check | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  fail "the pane does not show '$1'"
}
hides() {
  for _ in $(seq 200); do
    tm capture-pane -p -t check | grep -qF -- "$1" || return 0
    sleep 0.05
  done
  fail "the pane still shows '$1'"
}
restored() {
  cmp -s "$work/before" "$work/after" || fail "stty settings differ after $1"
  [[ $(tm display -p -t check '#{alternate_on}') == 0 ]] || fail "still on the alternate screen after $1"
  [[ $(tm display -p -t check '#{cursor_flag}') == 1 ]] || fail "cursor hidden after $1"
  [[ $(tm display -p -t check '#{mouse_any_flag}') == 0 ]] || fail "mouse reporting left on after $1"
  rm -f "$work/before" "$work/after"
}

tm -f /dev/null new-session -d -s check -x 100 -y 30 "bash --norc --noprofile"
tm set-option -t check -g escape-time 0 >/dev/null
tm send-keys -t check "bash $work/run.sh" Enter

expect "ready:mount"
pid=${last##* }
shows "✦ tui demo"
shows "^Q Quit"
shows "size 100x30"
shows "VPN drops hourly"
echo "ok: the first frame"

tm resize-window -t check -x 70 -y 20
expect "ready:resize 70x20"
shows "size 70x20"
hides "VPN drops hourly"
echo "ok: a resize reflows and hides the sidebar"

tm send-keys -t check C-k
expect "ready:modal"
shows "Pick one"
shows "beta"
tm send-keys -t check Down Enter
expect "ready:closed beta"
hides "Pick one"
shows "picked beta"
tm send-keys -t check C-k
expect "ready:modal"
tm send-keys -t check Escape
expect "ready:closed (none)"
shows "picked nothing"
echo "ok: a modal returns its result, Escape closes it"

tm send-keys -t check C-p
expect "ready:palette"
shows "Search for commands"
tm send-keys -t check -l "hel"
expect "ready:search hel"
shows "Say hello"
tm send-keys -t check Enter
expect "ready:notified"
hides "Search for commands"
shows "Hello there"
shows "Greeting"
echo "ok: the palette runs its choice, a notification shows"

tm send-keys -t check C-q
expect "exit:0"
restored "quit"
echo "ok: the terminal is restored after quitting"

tm send-keys -t check "bash $work/run.sh" Enter
expect "ready:mount"
pid=${last##* }
shows "✦ tui demo"
kill -TERM "$pid"
expect "exit:143"
restored "SIGTERM"
echo "ok: the terminal is restored after SIGTERM"

for sig in HUP SEGV; do
  tm send-keys -t check "bash $work/run.sh" Enter
  expect "ready:mount"
  pid=${last##* }
  kill -"$sig" "$pid"
  expect "exit:$((128 + $(kill -l "$sig")))"
  restored "SIG$sig"
  echo "ok: the terminal is restored after SIG$sig, which then ends the program"
done

tm send-keys -t check "bash $work/run.sh 2>/dev/null" Enter
expect "ready:mount"
tm send-keys -t check C-x
expect "exit:134"
restored "an exception"
echo "ok: the terminal is restored when an exception leaves the loop"
