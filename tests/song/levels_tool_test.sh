#!/usr/bin/env bash
# orvanta-levels: the demo's own song within its loudness bounds, a song
# outside them, and the tool's handling of files, problems and its report.
set -u
. "$(dirname "$0")/../../scripts/lib.sh"
tool=$1 songs=$2
work=$(mktemp -d)
on_exit rm -rf "$work"
run() {  # run ARGS...: sets rc, out, err
  "$tool" "$@" >"$work/out" 2>"$work/err"; rc=$?
  out=$(cat "$work/out"); err=$(cat "$work/err")
}

# The loudness the soundtrack keeps over the demo's length.
run
check "the embedded song is within its bounds: exit 0" [ "$rc" -eq 0 -a -z "$err" ]
check "it says so last: $(tail -n 1 "$work/out")" [ "$(tail -n 1 "$work/out")" = "within bounds" ]
check "it judges the clamp, the quietest and loudest bars, silence and the ending" \
  grep -q '^clamped: .*(at most 0.01%)$' "$work/out" &&
  grep -q '^after 4 s, before the ending: quietest block .*(bounds -30 to -10)$' "$work/out" &&
  grep -qx 'silent blocks before the ending: 0' "$work/out" && grep -q '^ending: .*(below -30)$' "$work/out"
printf 'bpm:125\ni1:sini,2,12,1,4000,0\np1:c4,0,0,0\nt1:p1\n' >"$work/sparse.song"  # one note, then nothing
run "$work/sparse.song"
check "a song with silent bars is out of bounds: exit 1" [ "$rc" -eq 1 ] && grep -qx "OUT OF BOUNDS" "$work/out"
check "the silent bars are named" grep -q "SILENT$" "$work/out"
run - <"$songs/demo.song"
check "'-' reads standard input: a report, named <stdin>" [ "$rc" -le 1 ] && grep -q '^<stdin>: ' "$work/out"
stdin_rc=$rc
run "$songs/demo.song"
check "the same report and status as from the file" \
  [ "$rc" -eq "$stdin_rc" ] && diff <(sed 1d "$work/out") <("$tool" - <"$songs/demo.song" | sed 1d)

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
check "a NUL byte is named with its line: exit 1" [ "$rc" -eq 1 ] && grep -q "nul.song:2: the text holds a NUL byte" "$work/err"
{ echo bpm:125; for i in $(seq 300); do echo "i1:sini"; done; } >"$work/many.song"
run "$work/many.song"
check "300 problems: the first 256 listed, then how many more: exit 1" \
  [ "$rc" -eq 1 -a "$(grep -c "many.song:[0-9]*: instrument line" "$work/err")" -eq 256 ] &&
  grep -qx "$work/many.song: 44 more problems not shown" "$work/err"

# The command line and the report's own output.
while IFS='|' read -r args; do
  run $args
  check "'$args': exit 2, one line pointing to 'orvanta-levels --help'" \
    [ "$rc" -eq 2 -a "$(wc -l <"$work/err")" -eq 1 ] && grep -q "(see 'orvanta-levels --help')$" "$work/err"
done <<CASES
--fast
$songs/demo.song $songs/demo.song
CASES
"$tool" >/dev/full 2>"$work/err"; rc=$?
check "a report that cannot be written (/dev/full): exit 2, '$(cat "$work/err")'" \
  [ "$rc" -eq 2 ] && grep -q "No space left on device" "$work/err"

checks_passed
