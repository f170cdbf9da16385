#!/usr/bin/env bash
# Real frames under Mesa against the bare cost of their OpenGL calls.
#
#     mesa_bench.sh BUILD_DIR [ROWS...]      (default: every scene row 0..19)
#
# For each scene row: the real frame time, from mesa_bench (render_frame and
# the swap in a 640x480 window), and the replay time of an apitrace trace of
# the same frames' calls, from `glretrace --benchmark`. The ratio real /
# replay is the share of a frame that is not the driver's own work (target:
# at most 1.05). On a shared machine the two are measured in turns, ROUNDS
# times (default 3), and the fastest of each is kept. Needs DISPLAY.
set -euo pipefail
build=$1; shift
rows=("$@"); [ ${#rows[@]} -eq 0 ] && rows=($(seq 0 19))
bench=$build/tests/visuals/mesa_bench
frames=${FRAMES:-60}
rounds=${ROUNDS:-3}
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT

# A busy X server may turn a connection away now and then: a few tries.
retry() {  # retry COMMAND...: its output once it prints something
  local out
  for _ in 1 2 3 4 5; do
    out=$("$@") && [ -n "$out" ] && { echo "$out"; return 0; }
    sleep 0.2
  done
  echo "mesa_bench.sh: failed 5 times: $*" >&2
  return 1
}
real_ms() {  # real time per frame, ms
  "$bench" --benchmark_filter="mesa_frame/$1/" --benchmark_min_time=1 --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"mesa_frame/ { print $3 }'
}
replay_ms() {  # "Rendered N frames in S secs, ..." -> ms per frame
  glretrace --benchmark "$work/$1.trace" 2>&1 | awk '/^Rendered/ { print $5 * 1000 / $2 }'
}
trace() {
  apitrace trace -o "$work/$1.trace" "$bench" --draw "$1" "$frames" >/dev/null 2>&1 && echo done
}
min() { printf '%s\n' "$@" | sort -g | head -n1; }

printf '%-4s %10s %10s %7s\n' row real_ms replay_ms ratio
for row in "${rows[@]}"; do
  retry trace "$row" >/dev/null
  reals=() replays=()
  for _ in $(seq "$rounds"); do
    reals+=("$(retry real_ms "$row")")
    replays+=("$(retry replay_ms "$row")")
  done
  awk -v r="$row" -v a="$(min "${reals[@]}")" -v b="$(min "${replays[@]}")" \
    'BEGIN { printf "%-4s %10.2f %10.2f %7.3f\n", r, a, b, a / b }'
done
