#!/usr/bin/env bash
# The Windows demo under Wine, on the display DISPLAY names, its sound taken by
# SDL's disk audio driver: the bytes it hands the device must be exactly what
# the native orvanta-song renders from the embedded song, byte-swapped to
# big-endian, for the whole song, as on Linux (tests/system/demo_audio_test.sh).
#
#     audio_test.sh WINDOWS_BUILD_FOLDER ORVANTA_SONG
set -u
tool=$2
. "$(dirname "$0")/../../scripts/lib.sh"
. "$(dirname "$0")/wine.sh" "$1"
work=$(mktemp -d)
on_exit rm -rf "$work"
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no DISPLAY to run the demo under"; exit 1; }

# No delay between buffers: the device takes the sound as fast as the mixer
# makes it, and the demo reaches its end point in 20 s or so (minutes on a
# machine busy with other work: the frame loop draws all the while).
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$(windows_path "$work/device.raw")" SDL_DISKAUDIODELAY=0 \
  timeout -s KILL 180 wine "$windows/orvanta.exe" -w >"$work/out" 2>&1
rc=$?
check "the demo ends by itself with 0 (got $rc) $(head -c 300 "$work/out")" [ "$rc" -eq 0 ]

bytes=$(stat -c %s "$work/device.raw" 2>/dev/null || echo 0)
frames=$((bytes / 4))
echo "the device got $bytes bytes: $frames frames, $((frames / 44100)) s of sound"
check "in whole 1024-frame buffers" [ "$bytes" -gt 0 -a $((bytes % 4096)) -eq 0 ]
check "at least the whole song up to its end point" [ "$frames" -ge 6266752 ]

"$tool" embedded >"$work/embedded.song"
"$tool" render "$work/embedded.song" "$work/render.wav" --frames "$frames" 2>"$work/render.err"
check "orvanta-song renders the embedded song: $(cat "$work/render.err")" [ $? -eq 0 ]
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
# Compared sample by sample, so that a difference says where the sound parts.
cmp -l <(tail -c +$((lead * 4 + 1)) "$work/device.raw") <(head -c $(((frames - lead) * 4)) "$work/render.be") |
  awk '{ print int(($1 - 1) / 2) }' | uniq >"$work/differ"
differ=$(wc -l <"$work/differ")
where=
[ "$differ" -eq 0 ] || where=", the first at $(awk '{ printf "%.3f s", int($1 / 2) / 44100; exit }' "$work/differ")"
echo "$differ differing samples of $(((frames - lead) * 2))$where"
# The song up to its end point, in whole device buffers: 6120 of 1024 frames.
song=$((6120 * 1024 * 2))
echo "$(awk -v n=$song '$1 < n' "$work/differ" | wc -l) differing samples of the song's $song up to its end point"
check "the device bytes equal the render, byte-swapped, for all $((frames - lead)) frames" [ "$differ" -eq 0 ]

checks_passed
