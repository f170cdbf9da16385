#!/usr/bin/env bash
# The first song of docs/song-format.md is what the manual says it is: check
# passes it without a word, and it renders to sound.
set -u
tool=$1 manual=$2
. "$(dirname "$0")/../../scripts/lib.sh"
work=$(mktemp -d)
on_exit rm -rf "$work"

# The first block fenced as "song".
awk '/^```song$/ { inside = 1; next } inside && /^```$/ { exit } inside' "$manual" >"$work/first.song"
check "the manual holds an example song" [ "$(grep -c '^t' "$work/first.song")" -ge 1 ]
"$tool" check "$work/first.song" >"$work/out" 2>&1
rc=$?
check "check passes it without a word, not even a warning: $(head -c 300 "$work/out")" [ "$rc" -eq 0 -a ! -s "$work/out" ]
"$tool" render "$work/first.song" "$work/first.wav" --seconds 7.68 2>"$work/err"
rc=$?
check "it renders: $(head -c 300 "$work/err")" [ "$rc" -eq 0 ]
check "four bars of 1.92 s" [ "$(stat -c %s "$work/first.wav")" -eq $((44 + 338688 * 4)) ]
check "with sound in them" [ -n "$(tail -c +45 "$work/first.wav" | tr -d '\0' | head -c 1)" ]
checks_passed
