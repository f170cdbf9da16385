#!/usr/bin/env bash
# The compiled-in portrait is what tools/portrait/draft_portrait.py makes of
# its drawing, so a hand edit of data/portrait.cpp, or a drawing changed and
# never turned into the data, shows here; and the script refuses a drawing it
# cannot turn into the portrait's format, naming the line.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib.sh"
work=$(mktemp -d)
on_exit rm -rf "$work"
drawing=$root/tools/portrait/portrait.txt

python3 "$root/tools/portrait/draft_portrait.py" "$drawing" "$work/portrait.cpp" >"$work/out" 2>&1; rc=$?
check "draft_portrait.py turns the drawing into data: exit 0, '$(tail -n 1 "$work/out")'" [ "$rc" -eq 0 ]
check "data/portrait.cpp is what it writes" cmp -s "$work/portrait.cpp" "$root/data/portrait.cpp"

# The drawing with a point of its last polygon beyond the byte's range.
last=$(grep -c '' "$drawing")
sed "${last}s/\$/ 130,0/" "$drawing" >"$work/bad.txt"
python3 "$root/tools/portrait/draft_portrait.py" "$work/bad.txt" "$work/bad.cpp" >"$work/out" 2>&1; rc=$?
check "a point out of range: exit 1, '$(head -n 1 "$work/out")'" \
  eval '[ "$rc" -eq 1 ] && grep -q "^$work/bad.txt:$last: " "$work/out" && [ ! -e "$work/bad.cpp" ]'
checks_passed
