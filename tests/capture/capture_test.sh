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

# Moments as every tool takes them: each list names one moment two ways,
# which is refused, naming both, rather than one of them dropped unsaid.
for list in "bar:34,row:544" "row:544,65.28" "1.,1" "1.000,60@60" "60@60,10@10" "row:1,.12" "0.0125,1@80"; do
  "$capture" "$tmp/forms" --at="$list" --quiet >"$tmp/stdout" 2>"$tmp/at-err"; rc=$?
  check "--at $list: exit 2, one moment named twice: $(cat "$tmp/at-err")" eval '[ $rc -eq 2 ] && [ ! -e "$tmp/forms" ] &&
    grep -qF -- "--at ${list%,*} and ${list#*,} are the same moment" "$tmp/at-err"'
done
"$capture" "$tmp/forms" --at=bar:34,0.0125 --quiet >"$tmp/stdout"
check "--at bar:34,0.0125: a picture each, named after their forms ($(tr '\n' ' ' <"$tmp/stdout"))" \
  [ "$(tr '\n' ' ' <"$tmp/stdout")" = "$tmp/forms/at-000.0125.png $tmp/forms/at-bar-34.png " ]
rm -rf "$tmp/forms"
# A frame of a rate no millisecond names: 3731 at 60 fps is 62.18333 s.
PATH=/nonexistent "$capture" "$tmp/png60" --fps=60 --from=3730@60 --to 3732@60 --quiet >/dev/null 2>&1
"$capture" "$tmp/at60" --at 3731@60 --quiet >/dev/null
check "--fps=60 --from=3730@60 --to 3732@60: frames 3730 and 3731" \
  [ -f "$tmp/png60/frames/000001.png" -a ! -e "$tmp/png60/frames/000002.png" ]
check "--at 3731@60 shows frame 3731 at 60 fps" cmp -s "$tmp/at60/at-3731@60.png" "$tmp/png60/frames/000001.png"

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

# The quality modes over 61.5-62.5 s at 10 fps: thin yellow scope and ring
# lines over black with glow, the hardest pictures for 4:2:0 video, against
# the --at pictures of the same moments.
moments=61.5,61.6,61.7,61.8,61.9,62,62.1,62.2,62.3,62.4
span=(--fps 10 --from 61.5 --to 62.5)
# A run as on a machine of one processor, to compare with one on all this
# test may use: the video must not depend on the machine's processor count.
one_cpu() { taskset -c "$(python3 -c 'import os; print(min(os.sched_getaffinity(0)))')" "$@"; }
"$capture" "$tmp/exact" --at "$moments" --quiet >/dev/null
cat "$tmp"/exact/at-*.png | ffmpeg -v error -f image2pipe -c:v png -i - -f rawvideo -pix_fmt rgb24 "$tmp/exact.rgb"
psnr() {  # psnr VIDEO [FILTER]: the PSNR in dB of its frames (FILTER applied) against the exact pictures
  ffmpeg -nostats -i "$1" -f rawvideo -pixel_format rgb24 -video_size 640x480 -framerate 10 -i "$tmp/exact.rgb" \
    -lavfi "[0:v]${2:-null},format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR.* average:\([0-9.]*\).*/\1/p'
}
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a >= b) }'; }
streams() { ffprobe -v error -show_entries stream=codec_name,pix_fmt,width,height -of csv=p=0 "$1" | tr '\n' ' '; }

"$capture" "$tmp/archive" --quality archive "${span[@]}" --quiet >"$tmp/stdout"
check "archive: the paths written" [ "$(cat "$tmp/stdout")" = "$tmp/archive/orvanta.wav
$tmp/archive/orvanta.mkv" ]
ffmpeg -v error -i "$tmp/archive/orvanta.mkv" -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt rgb24 "$tmp/archive.rgb"
check "archive: its 10 frames decode to the --at pictures bit for bit" cmp -s "$tmp/archive.rgb" "$tmp/exact.rgb"
check "archive: its sound decodes to the WAV's samples" \
  cmp -s <(ffmpeg -v error -i "$tmp/archive/orvanta.mkv" -map 0:a -f s16le -) <(tail -c +45 "$tmp/archive/orvanta.wav")
check "archive: RGB H.264 and FLAC (got $(streams "$tmp/archive/orvanta.mkv"))" \
  [ "$(streams "$tmp/archive/orvanta.mkv")" = "h264,640,480,gbrp flac " ]
colours() { ffprobe -v error -select_streams v:0 -show_entries stream=color_primaries,color_transfer -of csv=p=0 "$1"; }
check "archive: tagged with sRGB's primaries and transfer (got $(colours "$tmp/archive/orvanta.mkv"))" \
  [ "$(colours "$tmp/archive/orvanta.mkv")" = "iec61966-2-1,bt709" ]
one_cpu "$capture" "$tmp/archive2" --quality archive "${span[@]}" --quiet >/dev/null
check "archive: a second run, on one processor, gives the same file, byte for byte" \
  cmp "$tmp/archive/orvanta.mkv" "$tmp/archive2/orvanta.mkv"

# Web, the default: within 1 dB of the same pictures through lossless 4:2:0.
"$capture" "$tmp/web" "${span[@]}" 2>"$tmp/stderr" >/dev/null
ffmpeg -v error -f rawvideo -pixel_format rgb24 -video_size 640x480 -framerate 10 -i "$tmp/exact.rgb" \
  -c:v libx264 -qp 0 -pix_fmt yuv420p "$tmp/ceiling.nut"
web=$(psnr "$tmp/web/orvanta.mp4")
ceiling=$(psnr "$tmp/ceiling.nut")
check "web: PSNR $web dB, within 1 dB of lossless 4:2:0's $ceiling dB" at_least "$web" "$(awk -v c="$ceiling" 'BEGIN { print c - 1 }')"
check "web: H.264 4:2:0 and AAC (got $(streams "$tmp/web/orvanta.mp4"))" \
  [ "$(streams "$tmp/web/orvanta.mp4")" = "h264,640,480,yuv420p aac " ]
check "web: encoded while rendering, as the progress line says" grep -q "render+encode" "$tmp/stderr"
if [ "$(nproc)" -gt 1 ]; then
  one_cpu "$capture" "$tmp/web-one-cpu" "${span[@]}" --quiet >/dev/null
  check "web: on one processor, the same file byte for byte" cmp "$tmp/web/orvanta.mp4" "$tmp/web-one-cpu/orvanta.mp4"
fi
# Standard error is a file here: plain lines, none rewritten, one at 100 %.
plain_progress() {  # plain_progress STDERR: no carriage return, a bar never drawn, one line at 100 %
  ! grep -q $'\r' "$1" && ! grep -q '\[#' "$1" && [ "$(grep -c ' 100%' "$1")" -eq 1 ] &&
    [ "$(grep -c '%' "$1")" -le 12 ]
}
check "web: the progress in plain lines, one at 100 %: $(tr '\r' '~' <"$tmp/stderr")" plain_progress "$tmp/stderr"
# On a terminal (script gives it one): one line, rewritten in place with its
# bar, ended once, at 100 %.
script -qec "$(printf '%q ' "$capture" "$tmp/tty" --fps 10 --from 20 --to 21)" /dev/null >"$tmp/tty.out" 2>&1
one_rewritten_line() {
  local progress
  progress=$(grep -a 'orvanta-capture:' "$tmp/tty.out")
  [ "$(printf '%s\n' "$progress" | wc -l)" -eq 1 ] && grep -aq $'\r' <<<"$progress" &&
    grep -aq '\[####################\] 100%' <<<"$progress" && grep -aq '\[#*--*\]' <<<"$progress"
}
check "on a terminal: one line rewritten, its bar full at the end: $(tr '\r' '~' <"$tmp/tty.out" | head -c 300)" \
  one_rewritten_line
# The sound at the rate the help promises, within a tenth.
promised=$("$capture" --help | grep -A1 -e '--quality web' | sed -n 's/.*AAC \([0-9]*\) kbit\/s.*/\1/p')
delivered=$(ffprobe -v error -select_streams a:0 -show_entries stream=bit_rate -of csv=p=0 "$tmp/web/orvanta.mp4")
near_promise() { [ -n "$promised" ] && [ "$delivered" -ge $((promised * 900)) ] && [ "$delivered" -le $((promised * 1100)) ]; }
check "web: AAC at ${delivered:-?} bit/s, the ${promised:-?} kbit/s --help promises" near_promise

# Upscaled for video sites: a second pass, frames as close to the pictures.
"$capture" "$tmp/web2" --scale 2 "${span[@]}" 2>"$tmp/stderr" >/dev/null
check "--scale 2: 1280x960 (got $(streams "$tmp/web2/orvanta.mp4"))" \
  [ "$(streams "$tmp/web2/orvanta.mp4")" = "h264,1280,960,yuv420p aac " ]
down=$(psnr "$tmp/web2/orvanta.mp4" scale=640:480:flags=area)
check "--scale 2 scaled back down: PSNR $down dB, at least the 1x video's $web dB" at_least "$down" "$web"
two_passes() { grep -q "1/2 render" "$tmp/stderr" && grep -q "2/2 encode" "$tmp/stderr"; }
check "--scale 2: two passes, as the progress line says" two_passes
check "--scale 2: one job's progress, one line at 100 %: $(tr '\r' '~' <"$tmp/stderr")" plain_progress "$tmp/stderr"
no_warning() { ! grep -q "level" "$tmp/stderr"; }
check "--scale 2 at 10 fps: no warning of the H.264 level" no_warning
# --scale 3 at 60 fps: level 5.1, past what many hardware decoders play: a
# warning that names the level the stream carries. Two frames.
"$capture" "$tmp/web3" --scale 3 --fps 60 --from 61.5 --to 61.52 2>"$tmp/stderr" >/dev/null
level=$(ffprobe -v error -select_streams v:0 -show_entries stream=level -of csv=p=0 "$tmp/web3/orvanta.mp4")
warned_of_level() { [ "$level" = 51 ] && grep -q "warning: 1920x1440 at 60 fps needs H.264 level 5.1" "$tmp/stderr"; }
check "--scale 3 at 60 fps: warned of level 5.1, the stream's level $level: $(grep level "$tmp/stderr")" warned_of_level
"$capture" "$tmp/hd" --size 1920x1080 "${span[@]}" --quiet >/dev/null
check "--size 1920x1080 (got $(streams "$tmp/hd/orvanta.mp4"))" [ "$(streams "$tmp/hd/orvanta.mp4")" = "h264,1920,1080,yuv420p aac " ]
lit() {  # lit X: the non-zero bytes of every frame's 232 columns from X on
  ffmpeg -v error -i "$tmp/hd/orvanta.mp4" -vf "crop=232:1080:$1:0" -f rawvideo -pix_fmt rgb24 - | tr -d '\0' | wc -c
}
bars() { [ "$(lit 0)" -eq 0 ] && [ "$(lit 1688)" -eq 0 ] && [ "$(lit 840)" -gt 0 ]; }
check "--size 1920x1080: black bars beside the picture" bars
hd=$(psnr "$tmp/hd/orvanta.mp4" crop=1440:1080:240:0,scale=640:480:flags=area)
check "--size 1920x1080: the 1440x1080 picture scaled back down, PSNR $hd dB, at least the 1x video's" at_least "$hd" "$web"

# Ctrl-C in the second pass: ffmpeg stopped, the earlier capture kept. This
# ffmpeg's second pass reports once and then hangs.
mkdir "$tmp/hang"
cat >"$tmp/hang/ffmpeg" <<EOF
#!/bin/sh
case " \$* " in *" -progress "*) printf 'frame=0\nprogress=continue\n'; exec sleep 60.$$;; esac
exec $(command -v ffmpeg) "\$@"
EOF
chmod +x "$tmp/hang/ffmpeg"
md5sum "$tmp/web2/orvanta.mp4" "$tmp/web2/orvanta.wav" >"$tmp/web2.md5"
PATH="$tmp/hang:$PATH" "$capture" "$tmp/web2" --scale 2 "${span[@]}" 2>"$tmp/stderr" >/dev/null &
pid=$!
for _ in $(seq 600); do grep -q "2/2 encode" "$tmp/stderr" || ! kill -0 "$pid" 2>/dev/null && break; sleep 0.1; done
kill -INT "$pid"
wait "$pid"
rc=$?
check "Ctrl-C in the second pass: exit 130 (got $rc)" [ "$rc" -eq 130 ]
kept() { md5sum -c --quiet "$tmp/web2.md5" && [ "$(ls -A "$tmp/web2" | wc -l)" -eq 2 ]; }
check "Ctrl-C in the second pass: the earlier capture kept, nothing else left" kept
check "Ctrl-C in the second pass: its ffmpeg stopped" [ -z "$(pgrep -f "sleep 60.$$")" ]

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
expect_error 2 "an exponent" "$capture" "$tmp/err" --from 1e3
expect_error 2 "a frame of no rate" "$capture" "$tmp/err" --at 3731@0
expect_error 2 "an option's value after = that is wrong" "$capture" "$tmp/err" --fps=0
expect_error 2 "an unknown option with =" "$capture" "$tmp/err" --fast=1
expect_error 2 "a bad --at list" "$capture" "$tmp/err" --at 1,x
expect_error 2 "--at after the end" "$capture" "$tmp/err" --at 150
expect_error 2 "--from after the end" "$capture" "$tmp/err" --from 150
expect_error 2 "--at with --fps" "$capture" "$tmp/err" --at 1 --fps 10
expect_error 2 "--at with --quality" "$capture" "$tmp/err" --at 1 --quality archive
expect_error 2 "an unknown --quality" "$capture" "$tmp/err" --quality best
expect_error 2 "--scale 7" "$capture" "$tmp/err" --scale 7
expect_error 2 "an odd --size" "$capture" "$tmp/err" --size 1921x1080
expect_error 2 "a --size without x" "$capture" "$tmp/err" --size 1920
expect_error 2 "--scale too large for --size" "$capture" "$tmp/err" --scale 3 --size 1920x1080
expect_error 2 "archive with --scale" "$capture" "$tmp/err" --quality archive --scale 2
expect_error 1 "an OUTDIR that cannot be made" "$capture" "$tmp/a-file/out" --to 1
expect_error 1 "no display" env -u DISPLAY "$capture" "$tmp/err" --to 1
check "the failed commands made nothing" [ ! -e "$tmp/err" ]
# An encoder that gives up: the capture fails and leaves no half-made file.
mkdir "$tmp/bin" && printf '#!/bin/sh\nexit 1\n' >"$tmp/bin/ffmpeg" && chmod +x "$tmp/bin/ffmpeg"
expect_error 1 "ffmpeg failing" env PATH="$tmp/bin" "$capture" "$tmp/broken" --to 1 --quiet
check "a failed capture removes the OUTDIR it made" [ ! -e "$tmp/broken" ]

checks_passed
