#!/usr/bin/env bash
# The embedded song is what tools/compose/compose.py writes from its
# arrangement, so a hand edit of data/orvanta.song, or a change of the plan
# that was never written out, shows here; and the tool refuses a plan that
# breaks the song's fixed shape.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib.sh"
work=$(mktemp -d)
on_exit rm -rf "$work"

python3 "$root/tools/compose/compose.py" --out "$work/orvanta.song" 2>"$work/err"; rc=$?
check "compose.py writes the song: exit 0, '$(tail -n 1 "$work/err")'" [ "$rc" -eq 0 ]
check "data/orvanta.song is what it writes" cmp -s "$work/orvanta.song" "$root/data/orvanta.song"

# Nine bars of kick in the outro: one more than the kick's track has rows for.
mkdir "$work/compose" "$work/common"
cp "$root/tools/common/script_io.py" "$work/common/"
sed 's/^\(        LEAD: "theme_a theme_b backbeat crash",\)$/\1\n        KICK: "kick_heavy*9",/' \
  "$root/tools/compose/compose.py" >"$work/compose/compose.py"
check "the plan is changed where meant" grep -q 'KICK: "kick_heavy\*9"' "$work/compose/compose.py"
python3 "$work/compose/compose.py" --out "$work/broken.song" 2>"$work/err"; rc=$?
check "a plan off the fixed shape: exit 1" [ "$rc" -eq 1 ]
check "it names the track and its length: '$(head -n 1 "$work/err")'" \
  grep -qx "compose: kick: 71 bars of patterns, its track holds 70" "$work/err"
checks_passed
