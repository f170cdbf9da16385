#!/usr/bin/env bash
# The real demo under the display DISPLAY names, its sound captured by SDL's
# disk audio driver: the bytes it hands the device must be exactly what
# orvanta-song renders from the embedded song, byte-swapped to big-endian.
#
# While the device is paused (from its opening to the end of start-up) SDL's
# thread hands it whole buffers of silence; with no delay between buffers
# there are many of them. The demo's own sound follows them, so it starts a
# whole number of buffers into the file.
set -u
demo=$1 tool=$2
. "$(dirname "$0")/../../scripts/lib.sh"
. "$(dirname "$0")/../support/device_sound.sh"
work=$(mktemp -d)
on_exit rm -rf "$work"
pid=
stop_demo() { [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null; }
on_exit stop_demo
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no DISPLAY to run the demo under"; exit 1; }

# No delay between buffers: the device takes the sound as fast as the mixer
# makes it. (In a sanitizer build, Xlib's and Mesa's own unfreed allocations
# are not the demo's leaks.)
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/device.raw" SDL_DISKAUDIODELAY=0 "$demo" -w 2>"$work/stderr" &
pid=$!
# With no delay the song's 142 s of sound take a few seconds of mixing: the
# demo must reach its end point and quit by itself.
ended="by itself at the song's end point"
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  ended="not by itself: killed after 30 s"
  kill -KILL "$pid"  # SDL turns SIGTERM into a quit event, which the demo ignores
fi
wait "$pid"; rc=$?
pid=
echo "the demo ended $ended (exit $rc)"
check "the demo ends by itself with 0 (got $rc, $ended) $(head -c 300 "$work/stderr")" \
  [ "$ended" = "by itself at the song's end point" -a "$rc" -eq 0 ]

device_against_render "$tool" "$work/device.raw" "$work"
check "the device bytes equal the render, byte-swapped: all $compared samples" [ "$differ" -eq 0 ]

checks_passed
