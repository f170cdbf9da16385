#!/usr/bin/env bash
# Real frames under Mesa against the bare cost of their OpenGL calls.
#
#     mesa_bench.sh BUILD_DIR [ROWS...]      (default: every scene row 0..19)
#
# For each scene row: the real frame time, from mesa_bench (render_frame and
# the swap in a 640x480 window), and the replay time of a trace of the same
# frames' calls, from apitrace's `glretrace --benchmark`. The ratio real /
# replay is the part of a frame that is not the driver's work (target: at
# most 1.05). Needs DISPLAY; each row takes about 15 s.
set -euo pipefail
build=$1; shift
rows=("$@"); [ ${#rows[@]} -eq 0 ] && rows=($(seq 0 19))
bench=$build/tests/visuals/mesa_bench
frames=${FRAMES:-150}
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT

printf '%-4s %12s %12s %8s\n' row real_ms replay_ms ratio
for row in "${rows[@]}"; do
  real=$("$bench" --benchmark_filter="mesa_frame/$row\$" --benchmark_min_time=3 --benchmark_format=csv 2>/dev/null |
         awk -F, '/^"mesa_frame/ { print $3 / 1.0 }')   # real_time column, ms
  apitrace trace -o "$work/$row.trace" "$bench" --draw "$row" "$frames" >/dev/null 2>&1
  replay=$(glretrace --benchmark "$work/$row.trace" 2>&1 |
           awk '/^Rendered/ { printf "%.4f", $5 * 1000 / $2 }')  # "Rendered N frames in S secs ..."
  awk -v r="$row" -v a="$real" -v b="$replay" 'BEGIN { printf "%-4s %12.3f %12.3f %8.3f\n", r, a, b, a / b }'
done
