#!/usr/bin/env bash
# Runs the song fuzz target for SECONDS from the committed corpus and the
# project's own songs (tests/synth/songs, data/), which it only reads; new
# inputs go to a scratch folder that is removed afterwards.
# A failing input is kept as ./crash-* (or leak-*, timeout-*) in the current folder.
#   run_song_fuzz.sh FUZZER [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib.sh"
fuzzer=$1 seconds=${2:-45}
scratch=$(mktemp -d)
on_exit rm -rf "$scratch"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
  -dict="$root/tests/fuzz/song.dict" -print_final_stats=1 -artifact_prefix="$PWD/" \
  "$scratch" "$root/tests/fuzz/corpus" "$root/tests/synth/songs" "$root/data"
