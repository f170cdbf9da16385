#!/usr/bin/env bash
# Two builds of orvanta-capture, for instance against classic SDL 1.2 and
# against sdl12-compat, under the display DISPLAY names: the same moments give
# byte-identical pictures, and the pictures are not all alike.
#
#     same_pictures_test.sh CAPTURE OTHER_CAPTURE
set -u
capture=$1 other=$2
. "$(dirname "$0")/../../scripts/lib.sh"
work=$(mktemp -d)
on_exit rm -rf "$work"

# Scope, half-plane, rings, the approaching portraits, the bobbing portrait
# and the glow, early and late.
moments=5,20,46.5,52,80,120,140
"$capture" "$work/this" --at "$moments" --quiet >/dev/null
check "this build captures the moments" [ $? -eq 0 ]
"$other" "$work/other" --at "$moments" --quiet >/dev/null
check "the other build captures the moments" [ $? -eq 0 ]
for picture in "$work"/other/at-*.png; do
  name=$(basename "$picture")
  check "$name is the same in both" cmp -s "$work/this/$name" "$picture"
done
check "the pictures are not all alike" [ "$(md5sum "$work"/this/at-*.png | cut -d' ' -f1 | sort -u | wc -l)" -ge 6 ]

checks_passed
