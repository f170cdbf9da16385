# shellcheck shell=bash
# The demo's device bytes against orvanta-song's render, for the tests that
# capture them with SDL's disk audio driver (the Linux demo's and the Windows
# one's). Sourced after scripts/lib.sh, whose check it uses:
#
#     . "$root/tests/support/device_sound.sh"
#     device_against_render TOOL DEVICE_FILE WORK
#
# It checks that the device got whole 1024-frame buffers holding at least the
# song up to its end point, renders the embedded song for as many frames,
# finds where the song starts (the device's first buffers are the silence SDL
# plays while the device is paused) and checks that this is on a buffer
# boundary. Then it writes WORK/differ, the index of every sample that differs
# from the render, byte-swapped to the device's big-endian order, one a line,
# and sets `differ` to their count and `compared` to the samples compared.

device_against_render() {
  local tool=$1 device=$2 work=$3 bytes frames rc device_sound render_sound lead
  bytes=$(stat -c %s "$device" 2>/dev/null || echo 0)
  frames=$((bytes / 4))
  echo "the device got $bytes bytes: $frames frames, $((frames / 44100)) s of sound"
  check "in whole 1024-frame buffers" [ "$bytes" -gt 0 -a $((bytes % 4096)) -eq 0 ]
  # The demo ends once its mixer reaches row 1184 plus one buffer.
  check "at least the whole song up to its end point" [ "$frames" -ge 6266752 ]

  "$tool" embedded >"$work/embedded.song"
  "$tool" render "$work/embedded.song" "$work/render.wav" --frames "$frames" 2>"$work/render.err"
  rc=$?
  check "orvanta-song renders the embedded song: $(cat "$work/render.err")" [ "$rc" -eq 0 ]
  # The WAV holds little-endian samples after its 44-byte header; swap each pair.
  tail -c +45 "$work/render.wav" | dd conv=swab status=none >"$work/render.be"

  device_sound=$(first_sound "$device")
  render_sound=$(first_sound "$work/render.be")
  check "the device got sound" [ -n "$device_sound" -a -n "$render_sound" ]
  lead=$((${device_sound:-0} - ${render_sound:-0}))
  echo "the song starts $lead frames into the device's bytes, after the start-up's silence"
  check "the song starts on a buffer boundary" [ "$lead" -ge 0 -a $((lead % 1024)) -eq 0 ]
  # Sample by sample, so that a difference says where the sound parts.
  cmp -l <(tail -c +$((lead * 4 + 1)) "$device") <(head -c $(((frames - lead) * 4)) "$work/render.be") |
    awk '{ print int(($1 - 1) / 2) }' | uniq >"$work/differ"
  differ=$(wc -l <"$work/differ")
  compared=$(((frames - lead) * 2))
  local where=
  [ "$differ" -eq 0 ] || where=", the first at $(awk '{ printf "%.3f s", int($1 / 2) / 44100; exit }' "$work/differ")"
  echo "$differ differing samples of $compared$where"
}

first_sound() {  # first_sound FILE: the frame of its first nonzero byte, or nothing
  local byte
  byte=$(cmp "$1" /dev/zero 2>/dev/null | sed -n 's/.* differ: byte \([0-9]*\),.*/\1/p')
  [ -n "$byte" ] && echo $(((byte - 1) / 4))
}
