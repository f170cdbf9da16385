#!/usr/bin/env bash
# A trace of the real demo's OpenGL calls, checked frame after frame against
# the renderer's rules (trace_check.py), over the whole song: SDL's disk audio
# driver with a 2 ms delay per 1024-frame buffer plays it about ten times
# faster than real time, so every scene gets a few frames.
#
#     trace_test.sh DEMO DATA_DIR
set -u
demo=$1 data=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null SDL_DISKAUDIODELAY=${DELAY:-2}
# Where each call was made: SDL's own calls (sdl12-compat draws through a
# framebuffer of its own) are told from the demo's by their callers.
export APITRACE_BACKTRACE='gl*'

apitrace trace -o "$work/demo.trace" timeout 50 "$demo" -w >"$work/out" 2>&1
status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: the traced demo ended with status $status"; cat "$work/out"; exit 1
fi
apitrace dump --color=never "$work/demo.trace" | python3 "$here/trace_check.py" "$data"
