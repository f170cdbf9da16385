#!/usr/bin/env bash
# orvanta-song as a musician uses it: exit codes, messages, standard input,
# the WAV it writes and what it never overwrites.
set -u
tool=$1 songs=$2 embedded=$3
. "$(dirname "$0")/../../scripts/lib.sh"
work=$(mktemp -d)
on_exit rm -rf "$work"
run() {  # run ARGS...: sets rc, out, err
  "$tool" "$@" >"$work/out" 2>"$work/err"; rc=$?
  out=$(cat "$work/out"); err=$(cat "$work/err")
}

# check
run check "$songs/demo.song"
check "check of a good song: exit 0, silent" [ "$rc" -eq 0 -a -z "$out$err" ]
printf 'bpm:125\ni1:sini,1,1,1\np1:c4,vol\n' >"$work/bad.song"
run check "$work/bad.song"
check "check of a bad song: exit 1" [ "$rc" -eq 1 ]
check "problems as FILE:LINE: message" grep -qx "$work/bad.song:2: instrument line needs six fields.*" "$work/err"
check "every problem listed" [ "$(grep -c "^$work/bad.song:[0-9]*: " "$work/err")" -eq 2 ]
run check - <"$work/bad.song"
check "standard input is named <stdin>" grep -q '^<stdin>:3: ' "$work/err"
printf 'bpm:125\n#x\0\ni1:sini\n' >"$work/nul.song"
run check "$work/nul.song"
check "a NUL byte is a problem: exit 1" [ "$rc" -eq 1 ]
check "it names its line" grep -q "nul.song:2: the text holds a NUL byte" "$work/err"
run check "$work/missing.song"
check "a missing file: exit 2" [ "$rc" -eq 2 ]
check "it says why" grep -q "missing.song: No such file" "$work/err"
run check
check "check without FILE: exit 2" [ "$rc" -eq 2 ]

# help and usage errors
for command in "" check render embedded; do
  run $command --help
  check "'$command --help': exit 0 with a usage text" [ "$rc" -eq 0 -a -n "$(grep '^usage: orvanta-song' "$work/out")" ]
done
run
check "no command: exit 2" [ "$rc" -eq 2 ]
run frobnicate x
check "an unknown command: exit 2" [ "$rc" -eq 2 ]
run render "$songs/demo.song" "$work/x.wav" --frames 10 --seconds 1
check "two lengths: exit 2" [ "$rc" -eq 2 ]
run render "$songs/demo.song" "$work/x.wav" --frames -3
check "a negative length: exit 2" [ "$rc" -eq 2 ]
run render "$songs/demo.song" "$work/x.wav" --frames 1073741813
check "a length beyond what a WAV holds: exit 2" [ "$rc" -eq 2 ]

# render
header() {  # the WAV header's fields, one word each
  echo $(od -A n -t c -N 4 "$1" | tr -d ' ') $(od -A n -t u4 -j 4 -N 4 "$1") \
       $(od -A n -t c -j 8 -N 8 "$1" | tr -d ' ') $(od -A n -t u4 -j 16 -N 4 "$1") \
       $(od -A n -t u2 -j 20 -N 4 "$1") $(od -A n -t u4 -j 24 -N 8 "$1") \
       $(od -A n -t u2 -j 32 -N 4 "$1") $(od -A n -t c -j 36 -N 4 "$1" | tr -d ' ') \
       $(od -A n -t u4 -j 40 -N 4 "$1")
}
run render "$songs/demo.song" "$work/a.wav" --frames 3000
check "render --frames: exit 0" [ "$rc" -eq 0 ]
check "exactly 3000 frames after a 44-byte header" [ "$(stat -c %s "$work/a.wav")" -eq $((44 + 3000 * 4)) ]
check "a 16-bit stereo 44100 Hz PCM header: $(header "$work/a.wav")" \
  [ "$(header "$work/a.wav")" = "RIFF 12036 WAVEfmt 16 1 2 44100 176400 4 16 data 12000" ]
check "the file is readable by everyone the umask allows" [ "$(stat -c %a "$work/a.wav")" = "$(printf '%o' $((0666 & ~0$(umask))))" ]
run render - "$work/b.wav" --seconds 1 <"$songs/demo.song"
check "render from standard input, --seconds 1 is 44100 frames" [ "$rc" -eq 0 -a "$(stat -c %s "$work/b.wav")" -eq $((44 + 44100 * 4)) ]
check "a shorter render is the start of a longer one" cmp -s -n $((3000 * 4)) <(tail -c +45 "$work/a.wav") <(tail -c +45 "$work/b.wav")
run render "$songs/demo.song" "$work/c.wav" --seconds 0.0001
check "--seconds rounds to the nearest frame (4)" [ "$(stat -c %s "$work/c.wav")" -eq $((44 + 4 * 4)) ]
run render "$songs/demo.song" "$work/d.wav"
check "the default length is the demo's: 6120 buffers of 1024 frames" [ "$rc" -eq 0 -a "$(stat -c %s "$work/d.wav")" -eq $((44 + 6120 * 1024 * 4)) ]
rm -f "$work/d.wav"

# a bad song never touches an existing file, and no temporary file stays
cp "$work/a.wav" "$work/keep.wav"
run render "$work/bad.song" "$work/a.wav"
check "render of a bad song: exit 1" [ "$rc" -eq 1 ]
check "with the same messages" grep -q "bad.song:2: instrument line needs six fields" "$work/err"
check "the existing WAV is unchanged" cmp -s "$work/a.wav" "$work/keep.wav"
mkdir "$work/locked"; chmod 500 "$work/locked"
if [ "$(id -u)" -ne 0 ]; then
  run render "$songs/demo.song" "$work/locked/x.wav" --frames 10
  check "an unwritable folder: exit 2" [ "$rc" -eq 2 ]
fi
run render "$songs/demo.song" "$work/nofolder/x.wav" --frames 10
check "a missing folder: exit 2" [ "$rc" -eq 2 ]
check "no temporary file is left" [ -z "$(find "$work" -name '*.wav.*')" ]

# embedded
run embedded
check "embedded prints the compiled-in song byte for byte" cmp -s "$work/out" "$embedded"

checks_passed
