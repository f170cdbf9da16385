#!/usr/bin/env bash
# Builds the song fuzz target with clang into its own folder and runs it for
# SECONDS (45 by default) from the committed corpus and the project's songs.
#   tests/fuzz/fuzz_song.sh [BUILD_FOLDER] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-fuzz}
seconds=${2:-45}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DORVANTA_FUZZ=ON -DORVANTA_SANITIZE=address,undefined \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target song_fuzz -j 2
cd "$build"
"$root/tests/fuzz/run_song_fuzz.sh" "$build/tests/fuzz/song_fuzz" "$seconds"
