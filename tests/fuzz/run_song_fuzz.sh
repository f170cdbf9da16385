#!/usr/bin/env bash
# Runs the song fuzz target for SECONDS from the committed corpus, which it
# only reads; new inputs go to a scratch folder that is removed afterwards.
# A failing input is kept as ./crash-* (or leak-*, timeout-*) in the current folder.
#   run_song_fuzz.sh FUZZER CORPUS [SECONDS]
set -euo pipefail
fuzzer=$1 corpus=$2 seconds=${3:-45}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
  -dict="$(dirname "$0")/song.dict" -print_final_stats=1 -artifact_prefix="$PWD/" "$scratch" "$corpus"
