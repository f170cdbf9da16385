#!/usr/bin/env bash
# orvanta-capture for real, under the display DISPLAY names: short spans of
# the demo checked against orvanta-song's render of the same frames, ffprobe's
# view of the video, a second run, a full run's frames and the demo's end.
set -u
capture=$1
song=$2
. "$(dirname "$0")/../../scripts/lib.sh"
tmp=$(mktemp -d)
on_exit rm -rf "$tmp"
"$song" embedded >"$tmp/song.txt"

# The data bytes of audio frames FIRST .. END-1 of the song rendered from its start.
rendered_frames() {  # rendered_frames FIRST END
  "$song" render "$tmp/song.txt" "$tmp/render.wav" --frames "$2" &&
    tail -c +$((44 + 4 * $1 + 1)) "$tmp/render.wav"
}
same_sound() {  # same_sound WAV FIRST END: the WAV's samples are the render's
  cmp -s <(tail -c +45 "$1") <(rendered_frames "$2" "$3") && [ "$(stat -c %s "$1")" -eq $((44 + 4 * ($3 - $2))) ]
}
video_stream() {  # video_stream MP4: "frames duration" as ffprobe counts them
  ffprobe -v error -select_streams v:0 -count_frames \
    -show_entries stream=nb_read_frames,duration -of csv=p=0 "$1" | awk -F, '{print $2, $1}'
}
decoded_frames() { ffmpeg -v error -i "$1" -map 0:v -f framemd5 - | grep -v '^#'; }
distinct() { md5sum "$@" | cut -d' ' -f1 | sort -u | wc -l; }

# From the start: the WAV is byte for byte what orvanta-song renders for the
# same 2 s, header included; the video holds 20 frames, 2 s.
out=$tmp/start
"$capture" "$out" --fps 10 --to 2 --quiet >"$tmp/stdout"
check "the paths written go to stdout" [ "$(cat "$tmp/stdout")" = "$out/orvanta.wav
$out/orvanta.mp4" ]
"$song" render "$tmp/song.txt" "$tmp/render.wav" --frames 88200
check "WAV from 0 s equals orvanta-song render --frames 88200" cmp -s "$out/orvanta.wav" "$tmp/render.wav"
check "video from 0 s: 20 frames, 2 s (got $(video_stream "$out/orvanta.mp4"))" \
  [ "$(video_stream "$out/orvanta.mp4")" = "20 2.000000" ]
check "the video carries the sound" \
  [ "$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "$out/orvanta.mp4")" = aac ]
check "no partial files are left" [ -z "$(ls -A "$out" | grep -v -x -e orvanta.wav -e orvanta.mp4)" ]

# Across a scene change (46.1 s), twice: the sound is the render's frames
# 45.5 x 44100 to 47.5 x 44100; the two runs decode to the same frames.
for run in 1 2; do "$capture" "$tmp/mid$run" --fps 10 --from 45.5 --to 47.5 --quiet >/dev/null; done
check "WAV from 45.5 s to 47.5 s equals the render's frames 2006550..2094749" \
  same_sound "$tmp/mid1/orvanta.wav" 2006550 2094750
check "video from 45.5 s: 20 frames, 2 s (got $(video_stream "$tmp/mid1/orvanta.mp4"))" \
  [ "$(video_stream "$tmp/mid1/orvanta.mp4")" = "20 2.000000" ]
check "two runs: the same WAV bytes" cmp -s "$tmp/mid1/orvanta.wav" "$tmp/mid2/orvanta.wav"
decoded_frames "$tmp/mid1/orvanta.mp4" >"$tmp/mid1.md5"
decoded_frames "$tmp/mid2/orvanta.mp4" >"$tmp/mid2.md5"
check "two runs: the same decoded frames" cmp -s "$tmp/mid1.md5" "$tmp/mid2.md5"
check "the frames are not all alike" [ "$(cut -d, -f6 "$tmp/mid1.md5" | sort -u | wc -l)" -gt 10 ]

# Without ffmpeg: PNG frames, exact pixels. A span started with --from
# matches the same frames of a run from 0 s, twice over; --at matches too.
PATH=/nonexistent "$capture" "$tmp/png" --fps 10 --to 3 --quiet >/dev/null 2>"$tmp/stderr"
check "without ffmpeg it says it writes PNG frames: $(cat "$tmp/stderr")" grep -q "frames" "$tmp/stderr"
thirty_frames_no_video() {
  [ -f "$tmp/png/frames/000029.png" ] && [ ! -e "$tmp/png/frames/000030.png" ] && [ ! -e "$tmp/png/orvanta.mp4" ]
}
check "without ffmpeg: frames 000000..000029 and no video" thirty_frames_no_video
check "the early frames are not all alike" [ "$(distinct "$tmp"/png/frames/0000{1,2}?.png)" -gt 10 ]
PATH=/nonexistent "$capture" "$tmp/png-from" --fps 10 --from 2 --to 3 --quiet >/dev/null 2>&1
same=0
for i in 0 1 2 3 4 5 6 7 8 9; do cmp -s "$tmp/png-from/frames/00000$i.png" "$tmp/png/frames/00002$i.png" && same=$((same + 1)); done
check "--from 2 --to 3 gives frames 20..29 of a run from 0 s ($same of 10 alike)" [ "$same" -eq 10 ]
PATH=/nonexistent "$capture" "$tmp/png-again" --fps 10 --from 2 --to 3 --quiet >/dev/null 2>&1
check "a second run gives the same PNG frames" diff -r -q "$tmp/png-from/frames" "$tmp/png-again/frames"
"$capture" "$tmp/at" --at 2.5,1 --quiet >"$tmp/stdout"
check "--at writes one picture per moment, ascending" [ "$(cat "$tmp/stdout")" = "$tmp/at/at-001.000.png
$tmp/at/at-002.500.png" ]
check "--at 1 shows frame 10 at 10 fps" cmp -s "$tmp/at/at-001.000.png" "$tmp/png/frames/000010.png"
check "--at 2.5 shows frame 25 at 10 fps" cmp -s "$tmp/at/at-002.500.png" "$tmp/png/frames/000025.png"

# Above the pacing limit: at 200 fps only every second frame is drawn. A span
# starting on an undrawn frame (9203, 46.015 s) repeats the picture a full run
# drew before it, and goes on exactly as a run from 45.9 s does.
PATH=/nonexistent "$capture" "$tmp/fast" --fps 200 --from 45.9 --to 46.05 --quiet >/dev/null 2>&1
PATH=/nonexistent "$capture" "$tmp/fast-from" --fps 200 --from 46.015 --to 46.05 --quiet >/dev/null 2>&1
same=0
for i in 0 1 2 3 4 5 6; do cmp -s "$tmp/fast-from/frames/00000$i.png" "$tmp/fast/frames/00002$((i + 3)).png" && same=$((same + 1)); done
check "--fps 200 --from 46.015 gives frames 23..29 of a run from 45.9 s ($same of 7 alike)" [ "$same" -eq 7 ]
check "an undrawn first frame repeats the one before" \
  cmp -s "$tmp/fast-from/frames/000000.png" "$tmp/fast/frames/000022.png"
check "drawn frames differ at 200 fps" [ "$(distinct "$tmp"/fast/frames/00002?.png)" -ge 4 ]

# The end: at 1 fps frame 143 is the first drawn once the mixer has passed
# sample 6266752, so a capture from 140 s holds frames 140..143 and the sound
# until 144 s. The tool fails if the renderer ends the demo anywhere else.
"$capture" "$tmp/end" --fps 1 --from 140 --quiet >/dev/null
check "the end: frames 140..143, 4 s (got $(video_stream "$tmp/end/orvanta.mp4"))" \
  [ "$(video_stream "$tmp/end/orvanta.mp4")" = "4 4.000000" ]
check "the end: the WAV is the render's frames 6174000..6350399" same_sound "$tmp/end/orvanta.wav" 6174000 6350400

# Errors: one line on stderr, the exit status, nothing written.
touch "$tmp/a-file"
expect_error() {  # expect_error STATUS WHAT ARGUMENTS...
  local status=$1 what=$2; shift 2
  local err rc
  err=$("$@" 2>&1 >"$tmp/stdout"); rc=$?
  check "$what: exit $status (got $rc)" [ "$rc" -eq "$status" ]
  check "$what: one line on stderr: $err" [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ]
  check "$what: nothing on stdout" [ ! -s "$tmp/stdout" ]
}
expect_error 2 "--from after --to" "$capture" "$tmp/err" --from 50 --to 40
expect_error 2 "a bad --fps" "$capture" "$tmp/err" --fps 0
expect_error 2 "four decimals" "$capture" "$tmp/err" --from 1.2345
expect_error 2 "a bad --at list" "$capture" "$tmp/err" --at 1,x
expect_error 2 "--at after the end" "$capture" "$tmp/err" --at 150
expect_error 2 "--from after the end" "$capture" "$tmp/err" --from 150
expect_error 2 "--at with --fps" "$capture" "$tmp/err" --at 1 --fps 10
expect_error 1 "an OUTDIR that cannot be made" "$capture" "$tmp/a-file/out" --to 1
expect_error 1 "no display" env -u DISPLAY "$capture" "$tmp/err" --to 1
check "the failed commands made nothing" [ ! -e "$tmp/err" ]
# An encoder that gives up: the capture fails and leaves no half-made file.
mkdir "$tmp/bin" && printf '#!/bin/sh\nexit 1\n' >"$tmp/bin/ffmpeg" && chmod +x "$tmp/bin/ffmpeg"
expect_error 1 "ffmpeg failing" env PATH="$tmp/bin" "$capture" "$tmp/broken" --to 1 --quiet
check "a failed capture leaves an empty OUTDIR" [ -z "$(ls -A "$tmp/broken")" ]

checks_passed
