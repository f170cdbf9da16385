#!/usr/bin/env bash
# The real demo ends by itself at the song's end point: with SDL's disk audio
# driver writing without delay the song is mixed as fast as it can be, the
# renderer sees sample_counter pass song row 1184 and raises quit_requested,
# and the program exits with status 0 without any input.
set -u
demo=$1
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null SDL_DISKAUDIODELAY=0
err=$(timeout 50 "$demo" -w 2>&1 >/dev/null)
status=$?
if [ "$status" -eq 124 ]; then
  echo "FAIL: the demo was still running after 50 s"
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "FAIL: exit status $status: $err"
  exit 1
fi
echo "ok: the demo ended by itself with status 0"
