#!/usr/bin/env bash
# Real frames under Mesa against the bare cost of their OpenGL calls.
#
#     tools/bench/mesa_bench.sh BUILD_DIR [ROWS...]      (default: every scene row 0..19)
#
# For each scene row, the same frames twice: drawn for real by
# `mesa_bench --draw` (render_frame and the swap in a 640x480 window), and
# replayed from an apitrace trace of them by `glretrace --benchmark`, which
# makes the very same OpenGL calls and nothing else. real / replay is the
# share of a frame that is not the driver's own work (target: at most 1.05).
#
# Both are timed as whole processes, in CPU time of all their threads (Mesa
# rasterises on threads of its own) and in wall time. Start-up cancels out:
# each is run for FEW and for MANY frames and the difference is divided by
# MANY - FEW. On a machine shared with other work wall time follows the
# load; CPU time much less so. ROUNDS runs of each (default 3), alternating,
# and the lowest is kept. On the display DISPLAY names, or a private Xvfb
# when there is none.
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib.sh"
build=${1:?usage: tools/bench/mesa_bench.sh BUILD_DIR [ROWS...]}; shift
rows=("$@"); [ ${#rows[@]} -eq 0 ] && rows=($(seq 0 19))
bench=$build/tools/bench/mesa_bench
few=${FEW:-10} many=${MANY:-70} rounds=${ROUNDS:-3}
work=$(mktemp -d)
on_exit rm -rf "$work"
[ -n "${DISPLAY:-}" ] || start_private_display

timed() {  # timed OUT COMMAND...: "cpu_seconds wall_seconds" into OUT
  local out=$1; shift
  /usr/bin/time -f '%U %S %e' -o "$work/time" "$@" >/dev/null 2>&1 &&
    awk '{ print $1 + $2, $3 }' "$work/time" >"$out"
}
per_frame() {  # per_frame FEW_FILE MANY_FILE: "cpu_ms wall_ms" per frame
  paste "$1" "$2" | awk -v n=$((many - few)) '{ printf "%.3f %.3f\n", ($3 - $1) * 1000 / n, ($4 - $2) * 1000 / n }'
}
lowest() { sort -g -k"$1" "$2" | head -n1 | awk -v k="$1" '{ print $k }'; }

printf '%-4s %9s %9s %9s %9s %9s %9s\n' row real_cpu replay_cpu cpu_ratio real_wall replay_wall wall_ratio
for row in "${rows[@]}"; do
  for n in "$few" "$many"; do
    apitrace trace -o "$work/$row.$n.trace" "$bench" --draw "$row" "$n" >/dev/null 2>&1
  done
  : >"$work/real" ; : >"$work/replay"
  for _ in $(seq "$rounds"); do
    timed "$work/a" "$bench" --draw "$row" "$few"
    timed "$work/b" "$bench" --draw "$row" "$many"
    per_frame "$work/a" "$work/b" >>"$work/real"
    timed "$work/a" glretrace --benchmark "$work/$row.$few.trace"
    timed "$work/b" glretrace --benchmark "$work/$row.$many.trace"
    per_frame "$work/a" "$work/b" >>"$work/replay"
  done
  rc=$(lowest 1 "$work/real") pc=$(lowest 1 "$work/replay")
  rw=$(lowest 2 "$work/real") pw=$(lowest 2 "$work/replay")
  awk -v r="$row" -v rc="$rc" -v pc="$pc" -v rw="$rw" -v pw="$pw" \
    'BEGIN { printf "%-4s %9.2f %9.2f %9.3f %9.2f %9.2f %9.3f\n", r, rc, pc, rc / pc, rw, pw, rw / pw }'
done
