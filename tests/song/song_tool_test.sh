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
  out=$(tr -d '\0' <"$work/out"); err=$(cat "$work/err")
}

# check
run check "$songs/demo.song"
check "check of a good song: exit 0, silent" [ "$rc" -eq 0 -a -z "$out$err" ]
printf 'bpm:125\ni1:sini,1,1,1\np1:c4,vol\n' >"$work/bad.song"
run check "$work/bad.song"
check "check of a bad song: exit 1" [ "$rc" -eq 1 ]
check "problems as FILE:LINE: message" grep -qx "$work/bad.song:2: instrument line needs six fields.*" "$work/err"
check "every error listed" [ "$(grep "^$work/bad.song:[0-9]*: " "$work/err" | grep -vc ': warning: ')" -eq 2 ]
run check - <"$work/bad.song"
check "standard input is named <stdin>" grep -q '^<stdin>:3: ' "$work/err"
printf 'bpm:125\n#x\0\ni1:sini\n' >"$work/nul.song"
run check "$work/nul.song"
check "a NUL byte is a problem: exit 1" [ "$rc" -eq 1 ]
check "it names its line" grep -q "nul.song:2: the text holds a NUL byte" "$work/err"
# Problems found line by line, after the last line and the NUL byte's, merged.
printf 'bpm:125\ni1:sini,2,12,1,4000,0\nxx:1\nt1:p1\nt3:p1\n#\0\n' >"$work/late.song"
run check "$work/late.song"
lines=$(cut -d: -f2 "$work/err")
check "messages in line order, the NUL byte's last: $(tr '\n' ' ' <<<"$lines")" \
  [ "$lines" = "$(sort -n <<<"$lines")" -a "$(tail -n 1 <<<"$lines")" = 6 ]
# Song text reaches the terminal: no escape sequence is carried out there.
printf 'bpm:125\ni1:sini,2,12,1,4000,0\np1:c4,\033]0;x\007,\302\233y,\303\251t\303\251,\342\200\250,a\\b\nt1:p1\n' >"$work/esc.song"
run check "$work/esc.song"
controls_escaped() {
  [ -z "$(tr -d '\n' <"$work/err" | tr -d '\040-\176\200-\377')" ] &&
  grep -qF "'\x1B]0;x\x07' is not a note" "$work/err" && grep -qF "'\xC2\x9By' is not a note" "$work/err" &&
  grep -qF "'a\\\\b' is not a note" "$work/err"
}
check "control bytes quoted from a song are escaped" controls_escaped
text_as_is() {
  grep -q "'$(printf '\303\251t\303\251')' is not a note" "$work/err" && grep -q "'$(printf '\342\200\250')' is not a note" "$work/err"
}
check "characters shown as text stay as they are" text_as_is

# More warnings than are kept: the kept ones listed, then how many more.
{ echo bpm:125; for i in $(seq 300); do echo 'i1:foo,1,1,1,1,1,1,1,1'; done; printf 'p1:c4\nt1:p1\n'; } >"$work/warned.song"
run render "$work/warned.song" "$work/warned.wav"
check "300 lines of two warnings each: 256 listed, then '$(tail -n 1 "$work/err")'" \
  eval '[ "$(grep -c ": warning: ." "$work/err")" -eq 256 ] && ! grep -q ": warning: $" "$work/err" &&
  grep -qx "$work/warned.song: 343 more warnings not shown" "$work/err"'

# A file that cannot be read: exit 2 and the system's own reason.
mkdir "$work/folder.song"
head -c $((16 * 1024 * 1024 + 1)) /dev/zero | tr '\0' '#' >"$work/huge.song"
printf 'bpm:125\n' >"$work/private.song"; chmod 000 "$work/private.song"
while IFS='|' read -r file reason; do
  [ "$file" = private.song ] && [ "$(id -u)" -eq 0 ] && continue  # root reads it anyway
  run check "$work/$file"
  check "check of $file: exit 2, '$reason'" [ "$rc" -eq 2 ]
  check "check of $file names the file and the reason: $err" grep -qx "orvanta-song: $work/$file: $reason" "$work/err"
done <<'CASES'
missing.song|No such file or directory
folder.song|Is a directory
private.song|Permission denied
huge.song|larger than 16 MiB, the most a song may be
CASES
run check
check "check without FILE: exit 2" [ "$rc" -eq 2 ]

printf 'bpm:125\ni1:sini,2,12,1,4000,0\np1:c4,0,0,0,0\np2:c4,0,0,0\nt1:p1,p2,p2,loop\n' >"$work/loop.song"
run check --layout "$work/loop.song"
check "--layout: a loop is told once, with what it does to the bars" \
  grep -q "^     13      0+13  loop: the same again every 13 rows, which is not whole bars" "$work/out"

# Patterns that a command row pushed off the beat are warned of whatever the
# others are; others only when the song keeps the beat.
while IFS='|' read -r patterns tracks warned; do
  printf "bpm:125\ni1:sini,2,12,1,4000,0\ni2:saha,2,4,1,1000,0\n$patterns$tracks" >"$work/beats.song"
  run check "$work/beats.song"
  check "check: '$patterns' warns of [$warned]: $err" \
    [ "$rc" -eq 0 -a "$(grep -o 'pattern p[0-9]* is' "$work/err" | cut -d' ' -f2 | sort | tr '\n' ' ')" = "$warned" ]
done <<'CASES'
p1:vol,90,c2,0,0,0\np2:c4,0,0,0,0,0\np3:c4,0,e4,0\n|t1:p1,p3,loop\nt2:p2,p3,loop\n|p1 
p1:c2,0,0,0,0,0\np2:c4,0,0,0,0,0,0\np3:c4,0,e4,0\n|t1:p1,p3,loop\nt2:p2,p3,loop\n|
p1:c2,0,0,0,0,0\np2:c4,0,0,0,0,0\np3:c4,0,e4,0\np4:g4,0,e4,0\np5:e4,0,0,0\n|t1:p1,p3,p4,p5\nt2:p3,p4,p5,p2\n|p1 p2 
p1:c2,0,0,0,0,0\np2:c4,0,0,0,0,0\np3:c4,0,e4,0\np4:g4,0,e4,0\n|t1:p1,p3,p4\nt2:p3,p4,p4,p2\n|
p1:vol,90\np2:vol,80\np3:c4,0,e4,0\n|t1:p1,p3,p3\nt2:p2,p3,p3\n|
p1:vol,90\np2:vol,80,echo1\np3:c4,0,e4,0\n|t1:p1,p3,p3\nt2:p2,p3,p3\n|p1 p2 
CASES

# The layout. Every track begins with a row that sets the volume (not warned
# of: they stay together); p2 takes 5 rows, its "vol,20" a row of its own, so
# the p1 after it begins off the bar; bpm:96 plays at 95.00.
printf 'bpm:96\ni1:sini,2,12,1,4000,0\ni2:saha,2,4,1,1000,0\np1:c4,0,e4,0\np2:c4,vol,20,0,0,0\np3:vol,30\nt1:p3,p1,p2,p1,p1\nt2:p3,p1,p1,p1,p1\n' \
  >"$work/drift.song"
run check "$work/drift.song"
drift_told() {
  [ "$rc" -eq 0 -a "$(grep -c ': warning: ' "$work/err")" -eq 1 ] &&
    grep -q "^$work/drift.song:1: note: bpm:96 plays at 95.00 bpm" "$work/err" &&
    grep -q "^$work/drift.song:5: warning: pattern p2 is 5 rows, not whole beats.*(vol, sld and echo take a row each)$" "$work/err"
}
check "check of a drifting song: exit 0, the tempo noted, p2 warned of once, at its line: $err" drift_told
run check --strict "$work/drift.song"
check "--strict fails it: exit 1" [ "$rc" -eq 1 ]
run check --layout "$work/drift.song"
rows=$(awk '/^track 1:/ { t = 1; next } /^track / { t = 0 } t && $1 ~ /^[0-9]+$/ { printf "%s %s %s %s|", $1, $2, $3, $4 }' "$work/out")
layout_told() {
  grep -q "^$work/drift.song: bpm:96 plays at 95.00 bpm (rows of 6963 frames)" "$work/out" &&
    [ "$rows" = "0 0+0 p3 1|1 0+1 p1 4|5 0+5 p2 5|10 0+10 p1 4|14 0+14 p1 4|18 1+2 the end|" ]
}
check "--layout: the tempo, and track 1's patterns by row and bar: $rows" layout_told

# Warnings: what the parser takes but plays otherwise than meant. Each case is
# a good song with one line changed or added: LINE|TEXT|the warning's start.
good='bpm:125\ni1:sini,2,12,1,4000,0\ni2:saha,2,4,1,1000,0,0,30,50\np1:c4,0,e4,vol,20\nt1:p1,loop\nt2:p1,loop\n'
printf "$good" >"$work/good.song"
run check --strict "$work/good.song"
check "the good song has no warning: exit 0 with --strict, silent" [ "$rc" -eq 0 -a -z "$err" ]
while IFS='|' read -r line text warning; do
  # The case's text replaces the good song's line, or follows its last line.
  printf "$good" | awk -v n="$line" -v t="$text" 'NR == n { print t; done = 1; next } { print } END { if (!done) print t }' \
    >"$work/warn.song"
  run check "$work/warn.song"
  check "'$text': exit 0 with the warning at line $line: $(grep warning "$work/err")" \
    grep -q "^$work/warn.song:$line: warning: $warning" "$work/err"
  check "'$text': exit 0, and no error" [ "$rc" -eq 0 -a -z "$(grep -v ': warning: ' "$work/err")" ]
  run check --strict "$work/warn.song"
  check "'$text' with --strict: exit 1" [ "$rc" -eq 1 ]
done <<'CASES'
2|i1:sinus,2,12,1,4000,0|'sinus' is no waveform
7|BPM:120|key 'BPM' is not known
7|I1:sini,2,12,1,4000,0|key 'I1' is not known
7|title:My song|key 'title' is read as track 0
2|i1:sini,two,12,1,4000,0|attack 'two' is not a whole number: read as 0
4|p1:c4,0,e4,vol,abc|vol 'abc' is not a whole number: read as 0
3|i2:saha,2,4,1,1000,0,0,0.5,50|pan '0.5' is not a whole number: read as 0
3|i2:saha,2,4,1,1000,0,0,150,50|pan 150 is outside 0 to 100
3|i2:saha,2,4,1,1000,0,0,30,300|filter 300 is outside -99 to 99
4|p1:c4,h4,e4,vol,20|'h4' is not a note
4|p1:c4,0,a7,vol,20|'a7' is not a note
4|p1:A#4,0,e4,vol,20|'A#4' is not a note
5|t1:p1,loop,p2|track 1 names pattern 2, which no line defines
5|t1:p1,loop,p1|the entries after 'loop' are never played
5|t1:11,loop|track entry '11' is read as pattern 1
7|p1:c4|pattern 1 is defined again: this line replaces line 4
7|i0:sini,2,12,1,4000,0|instrument 0 is never played (instruments 1 to 28 play)
7|i29:sini,2,12,1,4000,0|instrument 29 is never played (instruments 1 to 28 play)
7|t0:p1|track 0 is never played (tracks 1 to 28 play)
CASES
# A song that plays nothing: the warning at track 1's line, or at line 1 when
# there is none: LINE|SONG|the warning.
while IFS='|' read -r line song warning; do
  printf "$song" >"$work/silent.song"
  run check "$work/silent.song"
  check "a song that plays nothing ('$song'): exit 0, a warning at line $line: $err" \
    [ "$rc" -eq 0 -a "$err" = "$work/silent.song:$line: warning: $warning" ]
done <<'CASES'
1||the song is empty: nothing plays
1|#only a comment\n|the song is empty: nothing plays
1|bpm:125\n|nothing plays: the song has no track 1 (t1:...), where playing starts
1|bpm:125\ni1:sini,1,1,1,1,0\np1:c4\n|nothing plays: the song has no track 1 (t1:...), where playing starts
4|bpm:125\ni1:sini,1,1,1,1,0\np1:c4\nt1:\n|nothing plays: track 1, where playing starts, has no entries
CASES
printf '\357\273\277'"$good" >"$work/bom.song"
run check "$work/bom.song"
check "a UTF-8 byte-order mark is named, at line 1, and skipped: $err" \
  [ "$rc" -eq 0 -a "$err" = "$work/bom.song:1: warning: the text begins with a UTF-8 byte-order mark: skipped" ]
run render "$work/bom.song" "$work/bom.wav" --frames 3000
run render "$work/good.song" "$work/good.wav" --frames 3000
check "it renders as the song without it" cmp -s "$work/bom.wav" "$work/good.wav"
printf "$good" | sed 's/^i1:sini/i1:sinus/' >"$work/warn.song"
run render "$work/warn.song" "$work/warn.wav" --frames 3000
renders_with_warnings() {
  [ "$rc" -eq 0 -a -s "$work/warn.wav" ] && grep -q ":2: warning: 'sinus'" "$work/err"
}
check "render prints the warnings and renders the song: exit 0" renders_with_warnings

# Memory: 28 instruments of 2^24 samples would take 1.8 GiB once rendered.
{ echo bpm:125; for i in $(seq 28); do echo "i$i:sini,1,0,16777000,100,0"; done
  echo p1:c4; for i in $(seq 28); do echo "t$i:p1,loop"; done; } >"$work/hungry.song"
hungry="orvanta-song: $work/hungry.song: its instruments and echoes would take 1793.7 MiB, more than the 1024 MiB allowed"
(ulimit -v 200000; "$tool" check "$work/hungry.song" >"$work/out" 2>"$work/err"); rc=$?
check "check of a song with 28 long instruments, in 200 MB of address space, reports what render refuses: exit 1, $(cat "$work/err")" \
  [ "$rc" -eq 1 -a "$(cat "$work/err")" = "$hungry" ]
(ulimit -v 200000; "$tool" render "$work/hungry.song" "$work/hungry.wav" >"$work/out" 2>"$work/err"); rc=$?
check "render refuses it before allocating: exit 1, $(cat "$work/err")" \
  eval '[ "$rc" -eq 1 -a ! -e "$work/hungry.wav" ] && grep -qxF "$hungry" "$work/err"'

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
# Every mistake on the command line: exit 2, one line naming the help to read.
points_to_help() {
  [ "$rc" -eq 2 -a -z "$out" -a "$(wc -l <"$work/err")" -eq 1 ] && grep -q "(see '$help --help')$" "$work/err"
}
while IFS='|' read -r help args; do
  run $args
  check "'$args': exit 2, one line pointing to '$help --help': $err" points_to_help
done <<CASES
orvanta-song check|check --frames $songs/demo.song
orvanta-song check|check $songs/demo.song --quiet
orvanta-song render|render $songs/demo.song $work/x.wav --seconds 0x10
orvanta-song render|render $songs/demo.song $work/x.wav --seconds 1e3
orvanta-song render|render $songs/demo.song $work/x.wav --seconds inf
orvanta-song render|render $songs/demo.song $work/x.wav --fast
orvanta-song embedded|embedded --raw
orvanta-song|--verbose
CASES
check "no failed command wrote a file" [ ! -e "$work/x.wav" ]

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
chmod 640 "$work/keep.wav"
run render "$songs/demo.song" "$work/keep.wav" --frames 10
check "a file replaced keeps its permissions" [ "$rc" -eq 0 -a "$(stat -c %a "$work/keep.wav")" = 640 ]
mkdir "$work/locked"; chmod 500 "$work/locked"
if [ "$(id -u)" -ne 0 ]; then
  run render "$songs/demo.song" "$work/locked/x.wav" --frames 10
  check "an unwritable folder: exit 2" [ "$rc" -eq 2 ]
fi
run render "$songs/demo.song" "$work/nofolder/x.wav" --frames 10
check "a missing folder: exit 2" [ "$rc" -eq 2 ]
check "no temporary file is left" [ -z "$(find "$work" -name '*.wav.*')" ]

# What OUT may be. The WAV a plain render writes, for comparing.
"$tool" render "$songs/demo.song" "$work/plain.wav" --frames 5000
mkdir "$work/out-kinds"; cd "$work/out-kinds" || exit 1
run render "$songs/demo.song" - --frames 5000
check "'-' writes the WAV to standard output: exit 0, the same bytes" eval '[ "$rc" -eq 0 ] && cmp -s "$work/out" "$work/plain.wav"'
check "and makes no file named '-'" [ ! -e - ]
"$tool" render "$songs/demo.song" - --frames 5000 | cmp -s - "$work/plain.wav"
check "'-' into a pipe" [ "${PIPESTATUS[0]}" -eq 0 ]
mkfifo fifo
timeout 20 cat fifo >"$work/from-fifo" & reader=$!  # a render that never opens the FIFO must not hang the test
run render "$songs/demo.song" fifo --frames 5000
wait $reader
check "a FIFO is written through: exit 0, the reader gets the WAV, the FIFO stays" \
  eval '[ "$rc" -eq 0 -a -p fifo ] && cmp -s "$work/from-fifo" "$work/plain.wav"'
if mknod node c 1 3 2>/dev/null; then  # the null device
  run render "$songs/demo.song" node --frames 5000
  check "a device node is written through: exit 0, the node stays" [ "$rc" -eq 0 -a -c node ]
else
  echo "skip: mknod is not permitted here: no device node case"
fi
run render "$songs/demo.song" /dev/null --frames 5000
check "/dev/null: exit 0, still the null device" [ "$rc" -eq 0 -a -c /dev/null ]
echo old >target.wav; ln -s target.wav link.wav
run render "$songs/demo.song" link.wav --frames 5000
check "a symbolic link is followed: the link stays, its target gets the WAV" \
  eval '[ "$rc" -eq 0 -a -L link.wav ] && cmp -s target.wav "$work/plain.wav"'
ln -s sub/new.wav dangling.wav; mkdir sub
run render "$songs/demo.song" dangling.wav --frames 5000
check "a link to a file not yet there makes that file" eval '[ "$rc" -eq 0 -a -L dangling.wav ] && cmp -s sub/new.wav "$work/plain.wav"'
ln -s /dev/null null.wav
run render "$songs/demo.song" null.wav --frames 5000
check "a link to a device: written through, the link and the device stay" [ "$rc" -eq 0 -a -L null.wav -a -c /dev/null ]
run render "$songs/demo.song" sub --frames 5000
check "a folder: exit 2, 'Is a directory', nothing written in it" \
  eval '[ "$rc" -eq 2 -a -z "$(ls sub | grep -v new.wav)" ] && grep -q "sub: Is a directory" "$work/err"'
check "no temporary file is left by any of them" [ -z "$(find . -name '*.wav.*')" ]
cd "$work" || exit 1

# A full disk: the earlier WAV stays as it was. A small file system of its own.
mkdir "$work/small"
if mount -t tmpfs -o size=512k tmpfs "$work/small" 2>/dev/null; then
  on_exit umount "$work/small"
  "$tool" render "$songs/demo.song" "$work/small/full.wav" --frames 80000  # 320 KB of 512
  cp "$work/small/full.wav" "$work/full-before.wav"
  run render "$songs/demo.song" "$work/small/full.wav" --frames 90000
  check "a full disk: exit 2, '$err'" eval '[ "$rc" -eq 2 ] && grep -q "No space left on device" "$work/err"'
  check "the earlier WAV is unchanged, no temporary file left" \
    eval 'cmp -s "$work/small/full.wav" "$work/full-before.wav" && [ "$(ls "$work/small")" = full.wav ]'
else
  echo "skip: mounting a small tmpfs is not permitted here: no full-disk case"
fi

# The input is never an output, by any name: the song stays a song.
cp "$songs/demo.song" "$work/in.song"
ln -s in.song "$work/in-link.song"; ln "$work/in.song" "$work/in-hard.song"
song_stays() {
  cmp -s "$work/in.song" "$songs/demo.song" && [ -z "$(find "$work" -name 'in*.song.*')" ]
}
while IFS='|' read -r input output; do
  if [ "$input" = - ]; then from=-; else from=$work/$input; fi  # '-': the song on standard input
  run render "$from" "$work/$output" --frames 100 <"$work/in.song"
  check "render $input $output: exit 2, '$err'" eval '[ "$rc" -eq 2 ] &&
    [ "$err" = "orvanta-song: $work/$output: that is the input file, which is never written over" ]'
  check "render $input $output: the song stays as it was, no temporary file is left" song_stays
done <<'CASES'
in.song|in.song
in.song|in-link.song
in-link.song|in-hard.song
-|in.song
CASES
# Standard output sent to the song itself: render b.song - >>b.song.
for input in in.song in-hard.song; do
  "$tool" render "$work/$input" - --frames 100 >>"$work/in.song" 2>"$work/err"; rc=$?; err=$(cat "$work/err")
  check "render $input - >>in.song: exit 2, '$err'" eval '[ "$rc" -eq 2 ] &&
    [ "$err" = "orvanta-song: standard output: that is the input file, which is never written over" ]'
  check "render $input - >>in.song: the song stays as it was" song_stays
done

# A song without a tempo has no rows: a row or a bar is refused, not read as
# its start; report says it has no tempo (null in JSON), not 0.00 bpm.
: >"$work/untimed.song"
while IFS='|' read -r options message; do
  run render "$work/untimed.song" "$work/untimed.wav" $options
  check "render of a song without a tempo $options: exit 2, '$message' ($err)" \
    eval '[ "$rc" -eq 2 -a ! -e "$work/untimed.wav" ] && grep -qF -- "$message" "$work/err"'
done <<'CASES'
--from bar:2 --seconds 10|--from bar:2: the song has no tempo, so no rows or bars; give seconds
--to row:1|--to row:1: the song has no tempo, so no rows or bars; give seconds
CASES
run render "$work/untimed.song" "$work/untimed.wav" --from 1 --to 2
check "render of a song without a tempo in seconds: exit 0" [ "$rc" -eq 0 -a -s "$work/untimed.wav" ]
run report "$work/untimed.song" --seconds 2
check "report of a song without a tempo says so: $(head -n 1 "$work/out")" \
  eval 'grep -q "^$work/untimed.song: 88200 frames (2.00 s), no tempo: bars of the demo" "$work/out" && ! grep -q "bpm" "$work/out"'
run report "$work/untimed.song" --seconds 2 --json
check "report --json of it: bpm_played null" \
  eval 'python3 -c "import json, sys; sys.exit(json.load(open(sys.argv[1]))[\"bpm_played\"] is not None)" "$work/out"'
# stems replaces DIR/mix.wav and DIR/chNN.wav, and removes the stems of
# channels the song does not have (demo.song has 10).
for name in mix.wav ch20.wav; do
  mkdir "$work/stems-$name"; cp "$songs/demo.song" "$work/stems-$name/$name"
  run stems "$work/stems-$name/$name" "$work/stems-$name" --frames 100
  check "stems of a song named DIR/$name into DIR: exit 2, '$(grep -v ': warning: ' <<<"$err" | head -n 1)'" eval '[ "$rc" -eq 2 ] &&
    grep -qx "orvanta-song: $work/stems-$name/$name: that is the input file, which is never written over" "$work/err"'
  check "the song stays as it was, nothing else is left" \
    eval 'cmp -s "$work/stems-$name/$name" "$songs/demo.song" && [ "$(ls -A "$work/stems-$name")" = "$name" ]'
done

# Names up to the longest a folder takes (255 bytes here), though the
# temporary name beside them is longer than that; one more is refused.
mkdir "$work/long-names"
name_too_long() { [ "$rc" -eq 2 ] && grep -q ': File name too long$' "$work/err"; }
for length in 248 249 255 256; do
  name="$work/long-names/$(head -c $((length - 4)) /dev/zero | tr '\0' n).wav"
  run render "$songs/demo.song" "$name" --frames 5000
  if [ "$length" -le 255 ]; then
    check "a name of $length bytes is written: exit $rc" eval '[ "$rc" -eq 0 ] && cmp -s "$name" "$work/plain.wav"'
  else
    check "a name of $length bytes: exit 2, '$(cut -c 1-12 <<<"$err")...${err: -20}'" name_too_long
  fi
done
check "no temporary file is left beside them" [ "$(ls "$work/long-names" | grep -vc '\.wav$')" -eq 0 ]

# Signals during a long render: the temporary file goes, the earlier WAV
# stays, and the exit status is 128 + the signal.
cp "$work/plain.wav" "$work/long.wav"
long_wav_stays() { cmp -s "$work/long.wav" "$work/plain.wav" && [ -z "$(find "$work" -name 'long.wav.*')" ]; }
for signal in INT TERM QUIT HUP; do
  "$tool" render "$songs/demo.song" "$work/long.wav" --seconds 2000 2>"$work/err" & pid=$!
  for _ in $(seq 100); do [ -n "$(find "$work" -name 'long.wav.*')" ] && break; sleep 0.05; done
  kill -s "$signal" "$pid"; wait "$pid"; rc=$?
  check "SIG$signal during render: exit $((128 + $(kill -l "$signal")))" [ "$rc" -eq $((128 + $(kill -l "$signal"))) ]
  check "SIG$signal during render: the earlier WAV stays, no temporary file is left" long_wav_stays
done

# embedded
run embedded
check "embedded prints the compiled-in song byte for byte" cmp -s "$work/out" "$embedded"

checks_passed
