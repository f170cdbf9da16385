#!/usr/bin/env bash
# The real demo under the display DISPLAY names: how it fails without a usable
# display, and which real input ends it.
set -u
demo=$1
failures=0
check() {  # check DESCRIPTION CONDITION...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null

# Without a display, or with one that cannot do OpenGL: one line on stderr, exit 1.
expect_display_failure() {  # expect_display_failure WHAT ENV-ASSIGNMENTS...
  local what=$1; shift
  local err rc
  err=$(env "$@" SDL_AUDIODRIVER=dummy timeout -s KILL 10 "$demo" -w 2>&1 >/dev/null); rc=$?
  check "$what: exit 1 (got $rc)" [ "$rc" -eq 1 ]
  check "$what: one line on stderr: $err" [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ]
}
expect_display_failure "no display" -u DISPLAY
expect_display_failure "no OpenGL" SDL_VIDEODRIVER=dummy

# A window: motion and a button release leave it running, a key press ends it with 0.
"$demo" -w 2>/dev/null &
pid=$!
wid=$(timeout 10 xdotool search --sync --name '^Orvanta$' | head -n1)
check "the window is titled Orvanta" [ -n "$wid" ]
if [ -n "$wid" ]; then
  xdotool mousemove --window "$wid" 100 100 mousemove --window "$wid" 200 150
  xdotool mouseup 1 2>/dev/null
  sleep 0.5
  check "motion and a button release do not end the demo" kill -0 "$pid"
  xdotool key --clearmodifiers space
fi
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  check "a key press ends the demo" false
  kill -KILL "$pid"  # SDL turns SIGTERM into a quit event, which the demo ignores
else
  wait "$pid"; rc=$?
  check "a key press ends the demo with exit 0 (got $rc)" [ "$rc" -eq 0 ]
fi
[ "$failures" -eq 0 ]
