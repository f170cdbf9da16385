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
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no DISPLAY to run the demo under"; exit 1; }

# No delay between buffers: the device takes the sound as fast as the mixer
# makes it, so a few seconds cover much of the song (or all of it, when the
# demo reaches its end point and quits by itself).
# (In a sanitizer build, Xlib's and Mesa's own unfreed allocations are not the demo's leaks.)
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/device.raw" SDL_DISKAUDIODELAY=0 "$demo" -w 2>"$work/stderr" &
pid=$!
wid=$(timeout 10 xdotool search --sync --name '^Orvanta$' 2>/dev/null | head -n1)
sleep 3
if kill -0 "$pid" 2>/dev/null; then
  ended="by a key press"
  [ -n "$wid" ] && xdotool key --window "$wid" --clearmodifiers space 2>/dev/null
  xdotool key --clearmodifiers space 2>/dev/null
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    ended="killed"
    kill "$pid"
  fi
else
  ended="by itself at the song's end point"
fi
wait "$pid"; rc=$?
pid=
echo "the demo ended $ended (exit $rc)"
check "the demo exits with 0 (got $rc) $(head -c 300 "$work/stderr")" [ "$ended" = killed -o "$rc" -eq 0 ]

bytes=$(stat -c %s "$work/device.raw" 2>/dev/null || echo 0)
frames=$((bytes / 4))
echo "the device got $bytes bytes: $frames frames, $((frames / 44100)) s of sound"
check "the device got frames" [ "$frames" -gt 0 ]
check "in whole 1024-frame buffers" [ $((bytes % 4096)) -eq 0 ]

"$tool" embedded >"$work/embedded.song"
"$tool" render "$work/embedded.song" "$work/render.wav" --frames "$frames" 2>"$work/render.err"
check "orvanta-song renders the embedded song: $(cat "$work/render.err")" [ $? -eq 0 ]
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

[ "$failures" -eq 0 ]
