#!/usr/bin/env bash
# The embedded song is what tools/compose/compose.py writes from its
# arrangement, so a hand edit of data/orvanta.song, or a change of the plan
# that was never written out, shows here; and the tool refuses a plan that
# breaks the song's fixed shape or that a listener would hear as a fault.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib.sh"
work=$(mktemp -d)
on_exit rm -rf "$work"

python3 "$root/tools/compose/compose.py" --out "$work/orvanta.song" 2>"$work/err"; rc=$?
check "compose.py writes the song: exit 0, '$(tail -n 1 "$work/err")'" [ "$rc" -eq 0 ]
check "data/orvanta.song is what it writes" cmp -s "$work/orvanta.song" "$root/data/orvanta.song"

# Plans changed in one line each: (sed expression, the problem compose.py names).
mkdir "$work/compose" "$work/common"
cp "$root/tools/common/script_io.py" "$work/common/"
cp "$root/tools/compose/score.py" "$work/compose/"
faults=(
  # Ten bars of kick in the outro: two more than the kick's track has rows for.
  's/^\(        LEAD: "theme_a theme_b fill rest arp_w",\)$/\1\n        KICK: "kick*5",/'
  "compose: kick: 72 bars of patterns, its track holds 70"
  # The bass line's D2 four rows apart, which the sub doubles in the first drop: its sine still sounds.
  's/^phrase("bass_z", "\. \. d3 \. \. \. d3 \. \. \. d2 \. \. \. \. \./phrase("bass_z", ". . d2 . . . d2 . . . d2 . . . d3 ./'
  "compose: sub row 230: struck while its last note still sounds, a click"
  # The bridge without its square bass.
  's/^        BASS: "bass_x bass_y bass_x",$/        BASS: "rest2*3",/'
  "compose: the bridge: bar 48: the square bass is silent"
)
for ((i = 0; i < ${#faults[@]}; i += 2)); do
  sed "${faults[i]}" "$root/tools/compose/compose.py" >"$work/compose/compose.py"
  changed=yes
  cmp -s "$work/compose/compose.py" "$root/tools/compose/compose.py" && changed=no
  check "the plan is changed by ${faults[i]}" [ "$changed" = yes ]
  python3 "$work/compose/compose.py" --out "$work/broken.song" 2>"$work/err"; rc=$?
  check "that plan: exit 1" [ "$rc" -eq 1 ]
  check "it says '${faults[i + 1]}'" grep -qxF "${faults[i + 1]}" "$work/err"
done
checks_passed
