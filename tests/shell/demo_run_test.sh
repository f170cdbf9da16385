#!/usr/bin/env bash
# The real demo under the display DISPLAY names: how it fails without a usable
# display, and which real input ends it.
set -u
demo=$1
. "$(dirname "$0")/../../scripts/lib.sh"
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

# Starts the demo in a window with the given environment; sets pid and wid.
start_demo() {
  env "$@" "$demo" -w &
  pid=$!
  # This process's window, once shown and titled: other tests may have demo
  # windows open too, and SDL makes and destroys an unnamed window of this
  # process on the way (xdotool matches any one condition unless --all).
  wid=$(timeout 10 xdotool search --sync --all --onlyvisible --pid "$pid" --name '^Orvanta$' | head -n1)
  check "the window is titled Orvanta" [ -n "$wid" ]
}
# A real key press (through the XTEST extension) into the demo's window.
press() { xdotool windowfocus --sync "$wid" key --clearmodifiers "$1"; }
# Waits up to 5 s for the demo to end and checks that it ended with 0.
expect_exit_0() {
  local what=$1 rc
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    check "$what" false
    kill -KILL "$pid"  # SDL turns SIGTERM into a quit event, which the demo ignores
  else
    wait "$pid"; rc=$?
    check "$what: exit 0 (got $rc)" [ "$rc" -eq 0 ]
  fi
  pid=
}
# Counts the pixels of the window that are not black.
lit_pixels() {
  local shot
  shot=$(mktemp --suffix=.xwd)
  xwd -silent -id "$wid" >"$shot"
  ffmpeg -loglevel error -i "$shot" -f rawvideo -pix_fmt gray - | tr -d '\000' | wc -c
  rm -f "$shot"
}
pid=
stop_demo() { [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null; }
on_exit stop_demo

# Playing: motion and a button release leave it running, a key press ends it.
start_demo SDL_DISKAUDIODELAY=23
if [ -n "$wid" ]; then
  xdotool mousemove --window "$wid" 100 100 mousemove --window "$wid" 200 150
  xdotool mouseup 1 2>/dev/null
  sleep 2
  check "motion and a button release do not end the demo" kill -0 "$pid"
  check "after 2 s of sound the scope shows" [ "$(lit_pixels)" -gt 500 ]
  press space
fi
expect_exit_0 "a key press ends the demo"

# No usable audio driver: the demo says why in one line and plays on SDL's
# dummy driver, silently but at real-time pace, so the first scene's scope
# appears within a few seconds; a key press ends it.
err=$(mktemp)
on_exit rm -f "$err"
start_demo SDL_AUDIODRIVER=no-such-driver 2>"$err"
if [ -n "$wid" ]; then
  for _ in $(seq 25); do [ "$(lit_pixels)" -gt 500 ] && break; sleep 0.2; done
  check "without audio the scope shows within a few seconds" [ "$(lit_pixels)" -gt 500 ]
  press Escape
fi
expect_exit_0 "without audio a key press ends the demo"
check "without audio one line says why: $(cat "$err")" \
  [ "$(grep -c 'runs without sound' "$err")" -eq 1 -a "$(wc -l <"$err")" -eq 1 ]

# A key pressed the moment the window appears, while the first audio buffers
# are being mixed, still ends the demo cleanly.
start_demo SDL_DISKAUDIODELAY=23
[ -n "$wid" ] && press Return
expect_exit_0 "a key press during start-up ends the demo"

checks_passed
