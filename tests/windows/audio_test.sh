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
. "$(dirname "$0")/../support/device_sound.sh"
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

device_against_render "$tool" "$work/device.raw" "$work"
# The song up to its end point, in whole device buffers: 6120 of 1024 frames.
song=$((6120 * 1024 * 2))
echo "$(awk -v n=$song '$1 < n' "$work/differ" | wc -l) differing samples of the song's $song up to its end point"
check "the device bytes equal the render, byte-swapped: all $compared samples" [ "$differ" -eq 0 ]

checks_passed
