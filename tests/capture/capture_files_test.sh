#!/usr/bin/env bash
# orvanta-capture with a user's files, under the display DISPLAY names: what
# its outputs may be (links, FIFOs, devices), a full disk, and interruptions
# by SIGINT, SIGTERM and SIGHUP. An earlier capture is never lost.
set -u
. "$(dirname "$0")/../../scripts/lib.sh"
capture=$1
tmp=$(mktemp -d)
on_exit rm -rf "$tmp"
# A short capture: 10 frames, 1 s of sound.
short() { "$capture" "$@" --to 1 --fps 10 --quiet; }
listing() { ls -A "$1" | tr '\n' ' '; }

short "$tmp/plain" >/dev/null
check "a plain capture for comparing: its WAV and MP4" [ "$(listing "$tmp/plain")" = "orvanta.mp4 orvanta.wav " ]
cp -r "$tmp/plain" "$tmp/saved"

# What the outputs may be. Links are followed; a FIFO or a device is written
# through and stays what it is.
out=$tmp/kinds
mkdir -p "$out" "$tmp/elsewhere"
ln -s "$tmp/elsewhere/sound.wav" "$out/orvanta.wav"
ln -s /dev/null "$out/orvanta.mp4"
short "$out" >/dev/null; rc=$?
check "orvanta.wav a link to a new file, orvanta.mp4 a link to /dev/null: exit 0 ($rc)" [ "$rc" -eq 0 ]
check "the links stay, the WAV is at their target, /dev/null is a device" \
  eval '[ -L "$out/orvanta.wav" -a -L "$out/orvanta.mp4" -a -c /dev/null ] && cmp -s "$tmp/elsewhere/sound.wav" "$tmp/plain/orvanta.wav"'
rm "$out/orvanta.wav" "$out/orvanta.mp4"
mkfifo "$out/orvanta.wav"
cat "$out/orvanta.wav" >"$tmp/from-fifo" & reader=$!
if mknod "$out/orvanta.mp4" c 1 3 2>/dev/null; then mp4_kind="a device node"; else
  echo "skip: mknod is not permitted here: a FIFO for the MP4 too"; mp4_kind="a FIFO"
  mkfifo "$out/orvanta.mp4"; cat "$out/orvanta.mp4" >/dev/null &
fi
short "$out" >/dev/null; rc=$?
wait $reader
check "orvanta.wav a FIFO, orvanta.mp4 $mp4_kind: exit 0 ($rc)" [ "$rc" -eq 0 ]
check "the FIFO's reader gets the WAV; both stay what they were" \
  eval '[ -p "$out/orvanta.wav" ] && [ -c "$out/orvanta.mp4" -o -p "$out/orvanta.mp4" ] && cmp -s "$tmp/from-fifo" "$tmp/plain/orvanta.wav"'
check "nothing else is left" [ "$(listing "$out")" = "orvanta.mp4 orvanta.wav " ]
ln -s "$tmp/elsewhere/at.png" "$out/at-001.000.png"
"$capture" "$out" --at 1 --quiet >/dev/null; rc=$?
check "an --at picture through a link: exit 0, the link stays, the PNG at its target" \
  eval '[ "$rc" -eq 0 -a -L "$out/at-001.000.png" ] && [ "$(head -c 4 "$tmp/elsewhere/at.png" | tail -c 3)" = PNG ]'

# A full disk: the capture fails, the earlier outputs stay as they were.
mkdir "$tmp/small"
if mount -t tmpfs -o size=1m tmpfs "$tmp/small" 2>/dev/null; then
  on_exit umount "$tmp/small"
  cp "$tmp/plain/orvanta.wav" "$tmp/plain/orvanta.mp4" "$tmp/small/"
  "$capture" "$tmp/small" --at 1 --quiet >/dev/null && cp "$tmp/small/at-001.000.png" "$tmp/at-before.png"
  # Nearly all of what is left is taken: room for half the picture, so that
  # no new output fits beside the old whatever the picture's size.
  room=$(($(stat -c %s "$tmp/at-before.png") / 2))
  head -c $(($(df -B1 --output=avail "$tmp/small" | tail -n 1) - room)) /dev/zero >"$tmp/small/filler"
  "$capture" "$tmp/small" --at 1 --quiet >/dev/null 2>"$tmp/err"; rc=$?
  check "--at on a full disk: exit 1, '$(cat "$tmp/err")'" eval '[ "$rc" -eq 1 ] && grep -q "No space left on device" "$tmp/err"'
  check "the earlier picture stays" cmp -s "$tmp/small/at-001.000.png" "$tmp/at-before.png"
  short "$tmp/small" >/dev/null 2>"$tmp/err"; rc=$?
  check "a video on a full disk: exit 1, '$(cat "$tmp/err")'" [ "$rc" -eq 1 ]
  check "the earlier WAV and MP4 stay, nothing else is left" \
    eval 'cmp -s "$tmp/small/orvanta.wav" "$tmp/plain/orvanta.wav" && cmp -s "$tmp/small/orvanta.mp4" "$tmp/plain/orvanta.mp4" &&
    [ "$(listing "$tmp/small")" = "at-001.000.png filler orvanta.mp4 orvanta.wav " ]'
else
  echo "skip: mounting a small tmpfs is not permitted here: no full-disk cases"
fi

# The frames of a run without ffmpeg take the place of the earlier ones only
# when complete.
frames=$tmp/frames
PATH=/nonexistent short "$frames" >/dev/null 2>&1
(cd "$frames" && md5sum frames/* orvanta.wav) >"$tmp/frames.md5"
check "without ffmpeg: frames 000000..000009" [ "$(ls "$frames/frames" | wc -l)" -eq 10 ]
plain_permissions() {
  [ "$(stat -c %a "$frames/frames")" = "$(printf '%o' $((0777 & ~0$(umask))))" ] &&
    [ "$(stat -c %a "$frames/frames/000000.png")" = "$(printf '%o' $((0666 & ~0$(umask))))" ]
}
check "the folder of frames and the frames get a plain create's permissions" plain_permissions
PATH=/nonexistent "$capture" "$frames" --to 0.5 --fps 10 --quiet >/dev/null 2>&1
check "a shorter run replaces them all: frames 000000..000004" [ "$(ls "$frames/frames" | tr '\n' ' ')" = \
  "000000.png 000001.png 000002.png 000003.png 000004.png " ]
PATH=/nonexistent short "$frames" >/dev/null 2>&1

# Two captures into one OUTDIR at once, of different spans and qualities:
# each keeps its temporary files apart, and both succeed.
frame_count() { ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$1"; }
"$capture" "$tmp/both" --to 2 --fps 10 --quiet >/dev/null 2>"$tmp/err" & first=$!
"$capture" "$tmp/both" --from 30 --to 31 --fps 10 --quality archive --quiet >/dev/null 2>>"$tmp/err" & second=$!
wait $first; rc=$?; wait $second; rc2=$?
check "two captures into one OUTDIR at once: both exit 0 ($rc $rc2) '$(cat "$tmp/err")'" [ $rc -eq 0 -a $rc2 -eq 0 ]
check "each video holds its own frames: 20 and 10 (got $(frame_count "$tmp/both/orvanta.mp4") $(frame_count "$tmp/both/orvanta.mkv"))" \
  [ "$(frame_count "$tmp/both/orvanta.mp4")" = 20 -a "$(frame_count "$tmp/both/orvanta.mkv")" = 10 ]
check "two captures at once: nothing else is left" [ "$(listing "$tmp/both")" = "orvanta.mkv orvanta.mp4 orvanta.wav " ]
# Their files go into place one capture at a time, under a lock on OUTDIR, so
# that the video and the sound there are never two captures'. A capture that
# finds the lock held waits for it, its work done (only its temporary files
# there, and it asleep, between looks at the lock, for a second on end); a
# signal meanwhile ends it with nothing written; once the lock is let go it
# puts its files in place.
waiting() {  # waiting PID: asleep (nanosleep or clock_nanosleep) at 20 looks in a row
  local n=0
  for _ in $(seq 2400); do  # two minutes for the capture's work, on a busy machine
    case "$(cut -d' ' -f1 /proc/$1/syscall 2>/dev/null)" in 35 | 230) n=$((n + 1));; *) n=0;; esac
    [ $n -ge 20 ] && return 0
    sleep 0.05
  done
  return 1
}
mkdir "$tmp/locked"
exec 9<"$tmp/locked"  # the lock held by this script, on a descriptor no capture inherits (9<&-)
flock 9
for signal in TERM none; do
  "$capture" "$tmp/locked" --to 1 --fps 10 --quiet >/dev/null 2>"$tmp/err" 9<&- & pid=$!
  waiting $pid && waited=yes || waited=no
  check "a capture whose OUTDIR is locked waits ($waited), nothing of it in place meanwhile" \
    [ $waited = yes -a -z "$(ls "$tmp/locked" | grep -x -e orvanta.wav -e orvanta.mp4)" ]
  [ $signal = none ] && break
  kill -s $signal $pid; wait $pid; rc=$?
  check "SIG$signal while it waits: exit $((128 + $(kill -l $signal))) ($rc), nothing left" \
    [ $rc -eq $((128 + $(kill -l $signal))) -a -z "$(listing "$tmp/locked")" ]
done
exec 9<&-
wait $pid; rc=$?
check "once the lock is let go, it puts its files in place: exit 0 ($rc)" \
  [ $rc -eq 0 -a "$(listing "$tmp/locked")" = "orvanta.mp4 orvanta.wav " ]

# An ffmpeg that calls a short video a success (its input cut short, as
# another run writing over it once did): the capture fails all the same.
mkdir "$tmp/cut-bin"
cat >"$tmp/cut-bin/ffmpeg" <<END
#!/bin/sh
case " \$* " in *" -progress "*)
  previous=
  for arg; do
    if [ "\$previous" = -i ]; then truncate -s \$((\$(stat -c %s "\$arg") / 2)) "\$arg"; break; fi
    previous=\$arg
  done;;
esac
exec $(command -v ffmpeg) "\$@"
END
chmod +x "$tmp/cut-bin/ffmpeg"
cp -r "$tmp/saved" "$tmp/cut"
PATH="$tmp/cut-bin:$PATH" "$capture" "$tmp/cut" --to 1 --fps 10 --quality archive --quiet >/dev/null 2>"$tmp/err"; rc=$?
failed_short() { [ $rc -eq 1 ] && grep -q "wrote [0-9]* of the 10 frames" "$tmp/err"; }
check "ffmpeg writing a short video: exit 1 ($rc), '$(cat "$tmp/err")'" failed_short
earlier_kept() {
  [ "$(listing "$tmp/cut")" = "orvanta.mp4 orvanta.wav " ] && cmp -s "$tmp/cut/orvanta.wav" "$tmp/saved/orvanta.wav" &&
    cmp -s "$tmp/cut/orvanta.mp4" "$tmp/saved/orvanta.mp4"
}
check "a short video: the earlier WAV and MP4 stay, nothing else is left" earlier_kept
PATH="$tmp/cut-bin:$PATH" "$capture" "$tmp/cut-new/out" --to 1 --fps 10 --quality archive --quiet >/dev/null 2>&1; rc=$?
failed_and_removed() { [ $rc -eq 1 ] && [ ! -e "$tmp/cut-new" ]; }
check "a failed capture into folders it made: exit 1 ($rc), the folders removed" failed_and_removed

# Interrupted, by each signal: an earlier capture stays whole, nothing is left.
for signal in INT TERM HUP; do
  status=$((128 + $(kill -l $signal)))
  "$capture" "$tmp/plain" --to 60 --fps 10 --quiet >/dev/null 2>"$tmp/err" & pid=$!
  for _ in $(seq 200); do [ -n "$(ls "$tmp/plain" | grep -v -x -e orvanta.wav -e orvanta.mp4)" ] && break; sleep 0.05; done
  sleep 0.5
  kill -s $signal $pid; wait $pid; rc=$?
  check "SIG$signal during a video capture: exit $status ($rc), '$(cat "$tmp/err")'" [ "$rc" -eq $status ]
  check "SIG$signal: the earlier WAV and MP4 stay, nothing else is left" \
    eval '[ "$(listing "$tmp/plain")" = "orvanta.mp4 orvanta.wav " ] && cmp -s "$tmp/plain/orvanta.wav" "$tmp/saved/orvanta.wav" &&
    cmp -s "$tmp/plain/orvanta.mp4" "$tmp/saved/orvanta.mp4"'
  [ $signal = INT ] || continue  # the folder of new frames goes the same way whatever the signal
  PATH=/nonexistent "$capture" "$frames" --to 60 --fps 10 --quiet >/dev/null 2>&1 & pid=$!
  for _ in $(seq 200); do [ -n "$(ls "$tmp/frames" | grep '^frames\.')" ] && break; sleep 0.05; done
  sleep 0.5
  kill -s $signal $pid; wait $pid; rc=$?
  check "SIG$signal during a capture of frames: exit $status ($rc)" [ "$rc" -eq $status ]
  check "SIG$signal: the earlier frames and WAV stay, no folder of new frames is left" \
    eval '[ "$(listing "$frames")" = "frames orvanta.wav " ] && (cd "$frames" && md5sum -c --quiet "$tmp/frames.md5")'
done

# Interrupted in an OUTDIR it made: the folders it made go too; the one
# that was there before stays.
mkdir "$tmp/there"
"$capture" "$tmp/there/made/out" --to 60 --fps 10 --quiet >/dev/null 2>&1 & pid=$!
for _ in $(seq 200); do [ -n "$(ls -A "$tmp/there/made/out" 2>/dev/null)" ] && break; sleep 0.05; done
sleep 0.5
kill -INT $pid; wait $pid; rc=$?
interrupted_and_removed() { [ $rc -eq 130 ] && [ ! -e "$tmp/there/made" ] && [ -d "$tmp/there" ]; }
check "SIGINT into an OUTDIR it made: exit 130 ($rc), the folders it made removed, the one before kept" \
  interrupted_and_removed

checks_passed
