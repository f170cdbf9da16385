#!/usr/bin/env bash
# orvanta-levels: the demo's own song within the soundtrack's bounds, each
# bound of the table judging its own figure, tables it refuses, a song outside
# the bounds or too large for memory, and the tool's handling of files,
# problems and its command line.
set -u
. "$(dirname "$0")/../../scripts/lib.sh"
tool=$1 songs=$2 bounds=$3
work=$(mktemp -d)
on_exit rm -rf "$work"
run() {  # run ARGS...: sets rc, out, err
  "$tool" "$@" >"$work/out" 2>"$work/err"; rc=$?
  out=$(cat "$work/out"); err=$(cat "$work/err")
}
# The lines of the report that a bound judges, by their start.
judged_lines='^(clamped|integrated loudness|after 4 s, before the ending|silent bars before the ending|ending):'

# The bounds the soundtrack keeps over the demo's length.
run
cp "$work/out" "$work/embedded.out"
check "the embedded song is within its bounds: exit 0" [ "$rc" -eq 0 -a -z "$err" ]
check "it says so last: $(tail -n 1 "$work/out")" [ "$(tail -n 1 "$work/out")" = "within bounds" ]
judges_each_bound() {
  grep -q '^clamped: .*(at most 0.01%)$' "$work/out" &&
  grep -q '^integrated loudness: .* LUFS (bounds -16 to -12)$' "$work/out" &&
  grep -q '^after 4 s, before the ending: quietest bar .*(bounds -30 to -10)$' "$work/out" &&
  grep -qx 'silent bars before the ending: 0 (at most 0)' "$work/out" &&
  grep -q '^ending: bars 72-73 .* LU below bars 68-71 (at least 6); .*(at most -30)$' "$work/out"
}
check "it judges the clamp, the loudness, the bars, silence and the ending, each against its bound" judges_each_bound
lists_every_bar() {
  [ "$(grep -c '^ *[0-9]* *[0-9.]* s ' "$work/out")" -eq 75 ] &&
  grep -q '^ *73 .*(the ending)$' "$work/out" && grep -q '^ *74 .*(partial, not judged)$' "$work/out"
}
check "every bar of the demo is listed, the ending's and the partial last one marked" lists_every_bar

# Each bound judges its own figure: tables that move some bounds half a unit
# past the song's own figures (as printed above) break exactly the lines of
# those figures (a minimum moved along where the maximum would pass it).
figure() {  # figure SED-EXPRESSION: a number of the embedded song's report
  sed -nE "$1" "$work/embedded.out"
}
integrated=$(figure 's/^integrated loudness: (-?[0-9.]+) LUFS.*/\1/p')
quietest=$(figure 's/.*quietest bar [0-9]+ at (-?[0-9.]+) LUFS.*/\1/p')
loudest=$(figure 's/.*loudest bar [0-9]+ at (-?[0-9.]+) LUFS.*/\1/p')
drop=$(figure 's/^ending: bars [0-9-]+ (-?[0-9.]+) LU below.*/\1/p')
last=$(figure 's/.*the last half second at (-?[0-9.]+) dBFS.*/\1/p')
past() { awk -v a="$1" -v b="$2" 'BEGIN { print a + b }'; }  # past FIGURE DELTA
while IFS='|' read -r form changes broken; do
  cp "$bounds" "$work/moved.txt"
  for change in $(eval echo "$changes"); do sed -i "s/^${change%=*} .*/${change%=*} ${change#*=}/" "$work/moved.txt"; done
  if [ "$form" = "--bounds=" ]; then run --bounds="$work/moved.txt"; else run --bounds "$work/moved.txt"; fi
  got=$(grep -E "$judged_lines" "$work/out" | grep 'OUT OF BOUNDS$' | cut -d: -f1 | tr '\n' ';')
  check "$form $(eval echo "$changes"): exit 1, out of bounds on exactly: $got" \
    eval '[ "$rc" -eq 1 -a "$got" = "$broken" ] && [ "$(tail -n 1 "$work/out")" = "OUT OF BOUNDS" ]'
done <<'CASES'
--bounds=|clamped_share_max=-1 bar_loudness_lufs_max=$(past $loudest -0.5) ending_drop_lu_min=$(past $drop 0.5)|clamped;after 4 s, before the ending;ending;
--bounds=|integrated_lufs_min=$(past $integrated -5) integrated_lufs_max=$(past $integrated -0.5) silent_bars_max=-1 ending_last_half_second_dbfs_max=$(past $last -0.5)|integrated loudness;silent bars before the ending;ending;
--bounds|integrated_lufs_min=$(past $integrated 0.5) bar_loudness_lufs_min=$(past $quietest 0.5)|integrated loudness;after 4 s, before the ending;
CASES

# Tables it refuses, before any mixing: exit 2, each mistake at its line.
while IFS='|' read -r line message; do
  { grep -v '^ending_drop_lu_min ' "$bounds"; printf '%b\n' "$line"; } >"$work/table.txt"
  n=$(wc -l <"$work/table.txt") message=${message//NEXT_TO_LAST/$(($(wc -l <"$work/table.txt") - 1))}
  run --bounds="$work/table.txt"
  check "a table ending in '$line': exit 2, '$err'" \
    eval '[ "$rc" -eq 2 -a -z "$out" ] && grep -qx "orvanta-levels: $work/table.txt:$n: $message" "$work/err"'
done <<'CASES'
ending_drop_lu 6|no bound is named 'ending_drop_lu'
ending_drop_lu_min|ending_drop_lu_min needs a number, not ''
ending_drop_lu_min six|ending_drop_lu_min needs a number, not 'six'
ending_drop_lu_min inf|ending_drop_lu_min needs a number, not 'inf'
ending_drop_lu_min 6 LU|one number after ending_drop_lu_min; then 'LU'
ending_drop_lu_min 6\nending_drop_lu_min 7|ending_drop_lu_min again (first on line NEXT_TO_LAST)
# ending_drop_lu_min 6|no line for ending_drop_lu_min
CASES
# A range no figure can keep: told at its maximum's line, naming the minimum's.
for pair in integrated_lufs bar_loudness_lufs; do
  min_line=$(grep -n "^${pair}_min " "$bounds" | cut -d: -f1) max_line=$(grep -n "^${pair}_max " "$bounds" | cut -d: -f1)
  min=$(grep "^${pair}_min " "$bounds" | awk '{ print $2 }')
  sed "s/^${pair}_max .*/${pair}_max $((min - 4))/" "$bounds" >"$work/table.txt"
  run --bounds="$work/table.txt"
  check "a table whose ${pair}_max is below its minimum: exit 2, '$err'" \
    eval '[ "$rc" -eq 2 -a -z "$out" ] && [ "$err" = "orvanta-levels: $work/table.txt:$max_line: ${pair}_max $((min - 4)) is below ${pair}_min $min (line $min_line): no figure is within" ]'
done
run --bounds="$work/missing-table.txt"
check "a table that is not there: exit 2, '$err'" \
  eval '[ "$rc" -eq 2 ] && [ "$err" = "orvanta-levels: $work/missing-table.txt: No such file or directory" ]'

# Songs outside the bounds, or too large to render.
printf 'bpm:125\ni1:sini,2,12,1,4000,0\np1:c4,0,0,0\nt1:p1\n' >"$work/sparse.song"  # one note, then nothing
run "$work/sparse.song"
check "a song with silent bars is out of bounds: exit 1" eval '[ "$rc" -eq 1 ] && grep -qx "OUT OF BOUNDS" "$work/out"'
check "the silent bars are named" grep -q "SILENT$" "$work/out"
: >"$work/silent.song"
run "$work/silent.song"
check "a silent song: out of bounds, its ending silent as the bars before it, no NaN: $(grep '^ending' "$work/out")" \
  eval '[ "$rc" -eq 1 ] && grep -q "^ending: bars [0-9-]* silent, as are bars" "$work/out" && ! grep -qi nan "$work/out"'
# 28 instruments of 2^24 samples would take 1.8 GiB once rendered: refused as
# orvanta-song refuses them, before anything is allocated.
{ echo bpm:125; for i in $(seq 28); do echo "i$i:sini,1,0,16777000,100,0"; done
  echo p1:c4; for i in $(seq 28); do echo "t$i:p1,loop"; done; } >"$work/hungry.song"
(ulimit -v 400000; "$tool" "$work/hungry.song" >"$work/out" 2>"$work/err"); rc=$?
check "a song whose instruments would take 1.8 GiB, in 400 MB of address space: exit 1, $(cat "$work/err")" \
  eval '[ "$rc" -eq 1 -a ! -s "$work/out" ] &&
  [ "$(cat "$work/err")" = "orvanta-levels: $work/hungry.song: its instruments and echoes would take 1793.7 MiB, more than the 1024 MiB allowed" ]'
run - <"$songs/demo.song"
reports_stdin() { [ "$rc" -le 1 ] && grep -q '^<stdin>: ' "$work/out"; }
check "'-' reads standard input: a report, named <stdin>" reports_stdin
stdin_rc=$rc
sed 1d "$work/out" >"$work/stdin.out"
run "$songs/demo.song"
check "the same report and status as from the file" eval '[ "$rc" -eq "$stdin_rc" ] && diff <(sed 1d "$work/out") "$work/stdin.out"'

# Files it cannot read: exit 2 and the system's own reason, as orvanta-song says it.
mkdir "$work/folder.song"
head -c $((16 * 1024 * 1024 + 1)) /dev/zero | tr '\0' '#' >"$work/huge.song"
while IFS='|' read -r file reason; do
  run "$work/$file"
  check "$file: exit 2, '$err'" [ "$rc" -eq 2 -a "$err" = "orvanta-levels: $work/$file: $reason" ]
done <<'CASES'
missing.song|No such file or directory
folder.song|Is a directory
huge.song|larger than 16 MiB, the most a song may be
CASES

# Problems of the song: exit 1, each with its line.
printf 'bpm:125\n#x\0\ni1:sini\n' >"$work/nul.song"
run "$work/nul.song"
check "a NUL byte is named with its line: exit 1" eval '[ "$rc" -eq 1 ] && grep -q "nul.song:2: the text holds a NUL byte" "$work/err"'
{ echo bpm:125; for i in $(seq 300); do echo "i1:sini"; done; } >"$work/many.song"
run "$work/many.song"
check "300 problems: the first 256 listed, then how many more: exit 1" \
  eval '[ "$rc" -eq 1 -a "$(grep -c "many.song:[0-9]*: instrument line" "$work/err")" -eq 256 ] &&
  grep -qx "$work/many.song: 44 more problems not shown" "$work/err"'

# The command line and the report's own output.
points_to_help() {
  [ "$rc" -eq 2 -a "$(wc -l <"$work/err")" -eq 1 ] && grep -q "(see 'orvanta-levels --help')$" "$work/err"
}
while IFS='|' read -r args; do
  run $args
  check "'$args': exit 2, one line pointing to 'orvanta-levels --help'" points_to_help
done <<CASES
--fast
--fast=1
-x
--bounds
$songs/demo.song $songs/demo.song
CASES
"$tool" >/dev/full 2>"$work/err"; rc=$?
check "a report that cannot be written (/dev/full): exit 2, '$(cat "$work/err")'" \
  eval '[ "$rc" -eq 2 ] && grep -q "No space left on device" "$work/err"'

checks_passed
