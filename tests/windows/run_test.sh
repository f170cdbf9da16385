#!/usr/bin/env bash
# The Windows demo under Wine, in a window on the display DISPLAY names: it
# opens its window titled Orvanta, draws what the Linux demo draws at that
# moment of the song, and ends on a real key press with exit 0; started with
# no argument it fills the screen; with Wine's audio drivers switched off it
# plays on silently and ends on a mouse click.
#
#     run_test.sh WINDOWS_BUILD_FOLDER ORVANTA_CAPTURE ORVANTA_SONG
set -u
capture=$2 tool=$3
. "$(dirname "$0")/../../scripts/lib.sh"
. "$(dirname "$0")/wine.sh" "$1"
work=$(mktemp -d)
on_exit rm -rf "$work"
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no DISPLAY to run the demo under"; exit 1; }
pid=
stop_demo() { [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null; }
on_exit stop_demo

# Starts the demo in a window (or as ARGS says: "full" for none) with the
# given environment; sets pid and wid.
start_demo() {
  local args=(-w)
  if [ "${1:-}" = full ]; then args=(); shift; fi
  env "$@" wine "$windows/orvanta.exe" "${args[@]}" 2>"$work/stderr" &
  pid=$!
  # Wine runs the program in the process it was started as. SDL makes and
  # destroys windows on the way to its OpenGL one: a window counts once it
  # is still there half a second after it was found.
  local id
  wid=
  for _ in $(seq 60); do
    id=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Orvanta$' 2>/dev/null | head -n1)
    if [ -n "$id" ]; then
      sleep 0.5
      xdotool getwindowname "$id" >/dev/null 2>&1 && { wid=$id; break; }
    fi
    sleep 0.5
  done
  check "the window opens, titled Orvanta" [ -n "$wid" ]
}
press() { xdotool windowfocus --sync "$wid" key --clearmodifiers "$1"; }
expect_exit_0() {  # waits up to 30 s (a busy machine) for the demo to end with 0
  local what=$1 rc
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    check "$what" false
    kill -KILL "$pid"
  else
    wait "$pid"; rc=$?
    check "$what: exit 0 (got $rc)" [ "$rc" -eq 0 ]
  fi
  pid=
}
# The window's picture as raw 640x480 RGB.
shoot() {  # shoot OUT
  xwd -silent -id "$wid" >"$work/shot.xwd" &&
    ffmpeg -loglevel error -y -i "$work/shot.xwd" -vf crop=640:480:0:0 -f rawvideo -pix_fmt rgb24 "$1"
}
device_frames() { echo $(($(stat -c %s "$work/device.raw" 2>/dev/null || echo 0) / 4)); }

# Playing at the device's real-time pace, the sound taken by SDL's disk
# driver: how many frames it has taken tells the song's moment, once the
# silence before the song is known.
shot_after=5
start_demo SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$(windows_path "$work/device.raw")" SDL_DISKAUDIODELAY=23
if [ -n "$wid" ]; then
  for _ in $(seq 200); do [ "$(device_frames)" -ge $((shot_after * 44100)) ] && break; sleep 0.05; done
  before=$(device_frames)
  shoot "$work/shot.rgb"
  after=$(device_frames)
  check "motion and a button release do not end the demo" \
    sh -c "xdotool mousemove --window $wid 100 100 mousemove --window $wid 200 150; xdotool mouseup 1; sleep 0.5; kill -0 $pid"
  press space
fi
expect_exit_0 "a key press ends the demo"

if [ -s "$work/shot.rgb" ]; then
  # The silence the device took before the song began: where its first sound
  # lies against the render's.
  "$tool" embedded >"$work/embedded.song"
  "$tool" render "$work/embedded.song" "$work/render.wav" --frames 44100 2>/dev/null
  first_sound() {
    local byte
    byte=$(cmp "$1" /dev/zero 2>/dev/null | sed -n 's/.* differ: byte \([0-9]*\),.*/\1/p')
    [ -n "$byte" ] && echo $(((byte - 1) / 4))
  }
  lead=$(($(first_sound "$work/device.raw") - $(first_sound <(tail -c +45 "$work/render.wav"))))
  moment=$(awk -v a="$before" -v b="$after" -v l="$lead" 'BEGIN { printf "%.2f", ((a + b) / 2 - l) / 44100 }')
  echo "the picture was taken $moment s into the song"
  # The Linux demo's pictures around that moment, and one of another scene.
  moments=$(awk -v m="$moment" 'BEGIN { for (d = -0.4; d <= 0.41; d += 0.1) printf "%s%.2f", (d > -0.4 ? "," : ""), m + d }')
  "$capture" "$work/linux" --at "$moments,30" --quiet >/dev/null
  check "orvanta-capture draws the moments $moments" [ $? -eq 0 ]
  python3 - "$work/shot.xwd" "$work/linux" <<'PY'
import glob, os, subprocess, sys
# Compared as a 32x24 mosaic: the scene's layout and colours, not where each
# scope line falls, which moves with every buffer of sound.
def picture(path):
    return subprocess.run(["ffmpeg", "-loglevel", "error", "-i", path, "-vf", "crop=640:480:0:0,scale=32:24:flags=area",
                           "-f", "rawvideo", "-pix_fmt", "rgb24", "-"], check=True, capture_output=True).stdout
def distance(a, b):  # mean absolute difference per colour byte
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a) if len(a) == len(b) else 255.0
shot = picture(sys.argv[1])
distances = {os.path.basename(path): distance(picture(path), shot)
             for path in sorted(glob.glob(os.path.join(sys.argv[2], "*.png")))}
for name, distance in distances.items():
    print(f"  {name}: mean difference {distance:.2f} of 255")
other = min(d for n, d in distances.items() if n.startswith("at-030"))
near = {n: d for n, d in distances.items() if not n.startswith("at-030")}
best = min(near, key=near.get)
print(f"nearest: {best} ({near[best]:.2f}), against {other:.2f} 30 s into the song")
# Near the moment the Linux demo's mosaics differ by under 10 (the glow's
# zoom, the lines' brightness), another scene's by about 50.
sys.exit(0 if near[best] < 12 and near[best] * 4 < other else 1)
PY
  check "the picture is the Linux demo's near that moment, and unlike another scene's" [ $? -eq 0 ]
fi

# Started with no argument, as a double-click starts it: full screen, its
# window over the whole screen (Wine keeps the screen's own size).
start_demo full SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=nul SDL_DISKAUDIODELAY=23
if [ -n "$wid" ]; then
  screen=$(xdpyinfo | sed -n 's/^ *dimensions: *\([0-9]*x[0-9]*\) pixels.*/\1/p')
  geometry=$(xdotool getwindowgeometry "$wid" | sed -n 's/^ *Geometry: *//p')
  check "full screen by default: the window is $geometry on a $screen screen" [ "$geometry" = "$screen" ]
  press q
fi
expect_exit_0 "full screen, a key press ends the demo"

# No audio driver in Wine: as on Linux, the demo says why, plays silently at
# the song's pace on SDL's dummy driver, and ends on a mouse click.
start_demo WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winealsa.drv,winepulse.drv,wineoss.drv,winecoreaudio.drv=d"
if [ -n "$wid" ]; then
  lit=0
  for _ in $(seq 25); do
    shoot "$work/silent.rgb" && lit=$(tr -d '\000' <"$work/silent.rgb" | wc -c)
    [ "$lit" -gt 1500 ] && break
    sleep 0.2
  done
  check "without audio the scope shows within a few seconds ($lit bytes lit)" [ "$lit" -gt 1500 ]
  xdotool windowfocus --sync "$wid" mousemove --window "$wid" 320 240 click 1
fi
expect_exit_0 "without audio a mouse click ends the demo"
check "without audio one line says why: $(cat "$work/stderr")" grep -q 'runs without sound' "$work/stderr"
# SDL's launcher would have sent that line into a file beside the program.
check "no stdout.txt or stderr.txt beside the program" [ ! -e "$windows/stdout.txt" -a ! -e "$windows/stderr.txt" ]

checks_passed
