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
# It ends once sample_counter reaches row 1184 plus one buffer: 6266752 frames.

bytes=$(stat -c %s "$work/device.raw" 2>/dev/null || echo 0)
frames=$((bytes / 4))
echo "the device got $bytes bytes: $frames frames, $((frames / 44100)) s of sound"
check "the device got frames" [ "$frames" -gt 0 ]
check "in whole 1024-frame buffers" [ $((bytes % 4096)) -eq 0 ]
check "at least the whole song up to its end point" [ "$frames" -ge 6266752 ]

"$tool" embedded >"$work/embedded.song"
"$tool" render "$work/embedded.song" "$work/render.wav" --frames "$frames" 2>"$work/render.err"
rc=$?
check "orvanta-song renders the embedded song: $(cat "$work/render.err")" [ "$rc" -eq 0 ]
# The WAV holds little-endian samples after its 44-byte header; swap each pair.
tail -c +45 "$work/render.wav" | dd conv=swab status=none >"$work/render.be"

first_sound() {  # the frame of a file's first nonzero byte, or nothing
  local byte
  byte=$(cmp "$1" /dev/zero 2>/dev/null | sed -n 's/.* differ: byte \([0-9]*\),.*/\1/p')
  [ -n "$byte" ] && echo $(((byte - 1) / 4))
}
device_sound=$(first_sound "$work/device.raw")
render_sound=$(first_sound "$work/render.be")
check "the device got sound" [ -n "$device_sound" -a -n "$render_sound" ]
lead=$((${device_sound:-0} - ${render_sound:-0}))
echo "the song starts $lead frames into the device's bytes, after the start-up's silence"
check "the song starts on a buffer boundary" [ "$lead" -ge 0 -a $((lead % 1024)) -eq 0 ]
check "the device bytes equal the render, byte-swapped, for all $((frames - lead)) frames" \
  cmp <(tail -c +$((lead * 4 + 1)) "$work/device.raw") <(head -c $(((frames - lead) * 4)) "$work/render.be")

checks_passed
