#!/usr/bin/env python3
"""orvanta-song play through SDL's disk audio driver: the bytes the device
gets are the render's, byte-swapped to the device's big-endian order.

    play_test.py TOOL SONGS_DIR

SDL's thread writes whole buffers of silence until the player unpauses the
device and after it has played the end, so the song's bytes start a whole
number of buffers into the file and only silence follows them.
"""
import atexit
import os
import pty
import select
import signal
import subprocess
import sys
import shutil
import tempfile
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, finish  # noqa: E402

TOOL, SONGS = sys.argv[1:3]
BUFFER_BYTES = 4096  # a device buffer: 1024 frames of 4 bytes
ROW, BAR = 5292, 16 * 5292
work = tempfile.mkdtemp()
atexit.register(shutil.rmtree, work, True)


def device_env(delay_ms, name="device.raw"):
    device = os.path.join(work, name)
    if os.path.exists(device):
        os.remove(device)
    env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=device, SDL_DISKAUDIODELAY=str(delay_ms))
    return env, device


def render(song, *options):
    """The render's samples in the device's order."""
    out = os.path.join(work, "render.wav")
    subprocess.run([TOOL, "render", song, out] + list(options), check=True)
    with open(out, "rb") as f:
        data = f.read()[44:]
    swapped = bytearray(len(data))
    swapped[0::2], swapped[1::2] = data[1::2], data[0::2]
    return bytes(swapped)


def first_sound(data):
    for i, byte in enumerate(data):
        if byte:
            return i // 4 * 4
    return None


def holds_song(device, expected, whole=True):
    """Whole buffers of silence, the expected bytes, then only silence; or,
    for a play that was interrupted, as much of the expected bytes as came."""
    d, e = first_sound(device), first_sound(expected)
    if d is None or e is None:
        return False, "no sound"
    lead = d - e
    if lead < 0 or lead % BUFFER_BYTES:
        return False, "the song starts %d bytes in, not on a buffer" % lead
    if not whole:
        expected = expected[:len(device) - lead]
    if device[lead:lead + len(expected)] != expected:
        return False, "the bytes differ from the render"
    if any(device[lead + len(expected):]):
        return False, "sound after the end"
    return True, "after %d buffers of silence" % (lead // BUFFER_BYTES)


def play(options, delay_ms=0):
    env, device = device_env(delay_ms)
    result = subprocess.run([TOOL, "play"] + options, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
    data = open(device, "rb").read() if os.path.exists(device) else b""
    return result, data


demo = os.path.join(SONGS, "demo.song")
embedded = os.path.join(work, "embedded.song")
with open(embedded, "wb") as f:
    f.write(subprocess.run([TOOL, "embedded"], check=True, stdout=subprocess.PIPE).stdout)

cases = [  # what, play options, render options
    ("the embedded song to the demo's end", [embedded], [embedded]),
    ("--from bar:34 is the render's tail from that bar", [embedded, "--from", "bar:34"], None),
    ("--solo 3", [demo, "--seconds", "20", "--solo", "3"], [demo, "--seconds", "20", "--solo", "3"]),
    ("--solo of every channel is the full render",
     [demo, "--seconds", "20", "--solo", "1,2,3,4,5,6,7,8,9,10"], [demo, "--seconds", "20"]),
    ("--from row:100 --mute 1,9 --frames 800000", [demo, "--from", "row:100", "--mute", "1,9", "--frames", "800000"],
     None),
]
for what, play_options, render_options in cases:
    result, device = play(play_options)
    if what.startswith("--from bar:34"):
        expected = render(embedded)[34 * BAR * 4:]
    elif what.startswith("--from row:100"):
        expected = render(demo, "--mute", "1,9", "--frames", "800000")[100 * ROW * 4:]
    else:
        expected = render(*render_options)
    ok, how = holds_song(device, expected)
    check("play %s: exit 0, the device got the render's bytes (%s)" % (what, how), result.returncode == 0 and ok)
    if result.returncode:
        print(result.stderr)

# The plain display: a line a bar, with the row, the bar and the patterns.
result, _ = play([demo, "--seconds", "10"], delay_ms=5)
lines = [l for l in result.stderr.splitlines() if " row " in l]
check("without a terminal the position comes as plain lines (%d): %s" % (len(lines), lines[:2]),
      len(lines) >= 2 and "\r" not in result.stderr and " bar " in lines[-1] and " p" in lines[-1])
result, _ = play([demo, "--seconds", "2", "--quiet"])
ours = [l for l in result.stderr.splitlines() if "orvanta-song" in l or " row " in l]  # SDL's disk driver warns
check("--quiet shows nothing %s" % ours, result.returncode == 0 and not ours)

# Mistakes and a missing device.
env = dict(os.environ, SDL_AUDIODRIVER="no-such-driver")
result = subprocess.run([TOOL, "play", demo], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE, text=True, timeout=30)
check("no audio device: one line, exit 1 (%r)" % result.stderr,
      result.returncode == 1 and result.stderr.count("\n") == 1 and "no audio device" in result.stderr)
result, _ = play([demo, "--from", "bar:80"])
check("--from after the end: exit 2 (%r)" % result.stderr,
      result.returncode == 2 and "not before the end" in result.stderr)
result, _ = play([demo, "--from", "bar:x"])
check("--from bar:x: exit 2", result.returncode == 2 and "--from needs" in result.stderr)


def run_in_terminal(arguments, delay_ms, keys_after, keys):
    """Plays in a pseudo-terminal, types `keys` once the position shows, and
    returns the exit status, everything shown, and whether the terminal's
    modes were as before afterwards."""
    env, device = device_env(delay_ms)
    pid, master = pty.fork()
    if pid == 0:
        os.execve(TOOL, [TOOL, "play"] + arguments, env)
    before = termios.tcgetattr(master)
    shown, typed, started = b"", False, time.time()
    while True:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        if not typed and b" row " in shown and time.time() - started > keys_after:
            during = termios.tcgetattr(master)
            os.write(master, keys)
            typed = True
    _, status = os.waitpid(pid, 0)
    after = termios.tcgetattr(master)
    os.close(master)
    echo_off = typed and not during[3] & termios.ECHO
    return os.waitstatus_to_exitcode(status), shown.decode(errors="replace"), before == after, echo_off


status, shown, restored, echo_off = run_in_terminal([demo], 23, 1.0, b"2q")
check("q in a terminal ends play with 0 (%d), keys were read without echo (%s), the terminal restored (%s)"
      % (status, echo_off, restored), status == 0 and echo_off and restored)
last = shown.replace("\r", "\n").strip().splitlines()[-1]
check("the key 2 took channel 2 out, shown in brackets: %r" % last, last.split()[7].startswith("[p"))
check("in a terminal the position is one line rewritten in place", "\r" in shown and "\033[K" in shown)
# The keys that signal: each ends play with 128 + its signal, the terminal
# given back as it was (Ctrl-\\ sends SIGQUIT, which once left it raw).
for key, name, number in [(b"\x03", "Ctrl-C", signal.SIGINT), (b"\x1c", "Ctrl-\\", signal.SIGQUIT)]:
    status, shown, restored, _ = run_in_terminal([demo], 23, 1.0, key)
    check("%s in a terminal ends play with %d (%d), the terminal restored (%s)" % (name, 128 + number, status, restored),
          status == 128 + number and restored)

# Under nohup: a SIGHUP ignored from the start stays ignored, as it does for
# render, stems and capture; play goes on until SIGINT ends it.
env, device = device_env(23)
process = subprocess.Popen([TOOL, "play", demo, "--quiet"], env=env, stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           preexec_fn=lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN))
time.sleep(1.0)
process.send_signal(signal.SIGHUP)
time.sleep(0.5)
still_playing = process.poll() is None
process.send_signal(signal.SIGINT)
process.communicate(timeout=30)
check("play with SIGHUP ignored goes on after one (%s); SIGINT ends it with 130 (%d)"
      % (still_playing, process.returncode), still_playing and process.returncode == 128 + signal.SIGINT)

# --watch: a broken edit is shown and the old song plays on; a good edit takes
# over at the same row. Played at about real time, so the edits land mid-song.
song = os.path.join(work, "watched.song")
with open(demo) as f:
    first = f.read()
second = first.replace("c4", "g4").replace("a3", "D4")  # the same tempo and channels, other notes
assert second != first


def rewrite(text):
    temporary = song + ".new"
    with open(temporary, "w") as f:
        f.write(text)
    os.replace(temporary, song)


def wait_for(process, lines, needle, seconds):
    deadline = time.time() + seconds
    while time.time() < deadline:
        ready, _, _ = select.select([process.stderr], [], [], 0.1)
        if ready:
            line = process.stderr.readline()
            if not line:
                return None
            lines.append(line)
            if needle in line:
                return line
    return None


rewrite(first)
length = ["--seconds", "30"]  # ended by SIGINT once the edits are in
env, device_path = device_env(23)
process = subprocess.Popen([TOOL, "play", song, "--watch"] + length, env=env, stdin=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
lines = []
wait_for(process, lines, " bar ", 10)
time.sleep(1.0)
rewrite("bpm:125\ni1:sini,2,12\np1:c4\nt1:p1,loop\n")  # an instrument line of three fields
refused = wait_for(process, lines, "plays on", 5)
time.sleep(0.5)
rewrite(second)
switched = wait_for(process, lines, "changed: playing it from row", 5)
time.sleep(1.0)
process.send_signal(signal.SIGINT)
lines.append(process.stderr.read())
process.wait(timeout=30)
shown = "".join(lines)
check("--watch: a broken edit names its line and the old song plays on (%r)" % refused,
      refused is not None and "watched.song:2:" in shown)
check("--watch: a good edit takes over (%r); SIGINT ends play with 130 (%d)" % (switched, process.returncode),
      switched is not None and process.returncode == 128 + signal.SIGINT)
if switched:
    frame = int(switched.rsplit("frame ", 1)[1].rstrip(")\n"))
    row = int(switched.split("from row ")[1].split()[0])
    with open(song + ".first", "w") as f:
        f.write(first)
    expected = render(song + ".first", *length)[:frame * 4] + render(song, *length)[frame * 4:]
    device = open(device_path, "rb").read()
    ok, how = holds_song(device, expected, whole=False)
    played = len(device) // 4 - frame
    check("--watch: the device got the first song up to frame %d (row %d), the second from there for %d frames (%s)"
          % (frame, row, played, how), ok and row == frame // ROW and frame > 0 and played > 44100 // 2)

# --loop: every pass is the render's slice of the section, byte for byte, and
# the first line shown is the row the section starts at, with its patterns.


def patterns_at(song_path, row):
    """The pattern each track plays at `row`, from the song text: a pattern
    takes a row per cell, "vol" and "sld" sharing theirs with their value."""
    patterns, tracks = {}, {}
    for line in open(song_path).read().split():
        key, _, value = line.partition(":")
        cells = [c for c in value.split(",") if c]
        if key.startswith("p"):
            patterns[key] = len(cells) - sum(c in ("vol", "sld") for c in cells)
        elif key.startswith("t"):
            tracks[int(key[1:])] = cells
    found = []
    for number in sorted(tracks):
        entries, at, k = tracks[number], 0, 0
        while True:
            if entries[k] == "loop":
                k = 0
            at += patterns[entries[k]]
            if row < at:
                found.append(entries[k])
                break
            k += 1
    return found


def play_until(options, enough, delay_ms=0, seconds=60):
    """Plays until enough(what the device holds), then ends play with SIGINT."""
    env, device = device_env(delay_ms)
    process = subprocess.Popen([TOOL, "play"] + options, env=env, stdin=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    deadline = time.time() + seconds
    while time.time() < deadline and process.poll() is None:
        if os.path.exists(device) and enough(open(device, "rb").read()):
            break
        time.sleep(0.1)
    process.send_signal(signal.SIGINT)
    shown = process.stderr.read()
    process.wait(timeout=30)
    return process.returncode, shown, open(device, "rb").read() if os.path.exists(device) else b""


def passes(device, section):
    """How many whole passes of `section` follow one another from where the first begins."""
    start = device.find(section)
    count = 0
    while start >= 0 and device[start + count * len(section):start + (count + 1) * len(section)] == section:
        count += 1
    return count, start


section = render(embedded, "--from", "bar:34", "--to", "bar:36")
status, shown, device = play_until([embedded, "--from=bar:34", "--to=bar:36", "--loop"],
                                   lambda device: passes(device, section)[0] >= 3)
count, start = passes(device, section)
check("play --from bar:34 --to bar:36 --loop: %d passes in a row, each the render's slice of %d bytes, "
      "starting on a buffer (at %d); SIGINT ends it with 130 (%d)" % (count, len(section), start, status),
      count >= 3 and start % BUFFER_BYTES == 0 and status == 128 + signal.SIGINT)
check("the render's slice is the whole render's bars 34 and 35",
      section == render(embedded)[34 * BAR * 4:36 * BAR * 4])
check("play says the tempo played first: %r" % shown.splitlines()[:3],
      any(l.startswith("orvanta-song: playing ") and " at 125.00 bpm from 65.28 s (row 544, bar 34) to 69.12 s"
          in l for l in shown.splitlines()))
first_line = next((l for l in shown.splitlines() if " row " in l), "")
expected = " ".join(patterns_at(embedded, 34 * 16))
check("the first line shown is row 544, bar 34.1, with that row's patterns %r: %r" % (expected, first_line),
      " row  544  bar  34.1 " in first_line and " %s  |" % expected in first_line)

# --loop --watch: an edit takes over inside the section, whose later passes are
# the new song's slice.
rewrite(first)
old_section = render(song, "--from", "bar:2", "--to", "bar:3")
env, device_path = device_env(23)
process = subprocess.Popen([TOOL, "play", song, "--watch", "--loop", "--from", "bar:2", "--to", "bar:3"], env=env,
                           stdin=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
lines = []
wait_for(process, lines, " bar ", 10)
time.sleep(1.0)
rewrite(second)
switched = wait_for(process, lines, "changed: playing it from row", 5)
new_section = render(song, "--from", "bar:2", "--to", "bar:3")
time.sleep(2 * len(new_section) / 4 / 44100 + 1.0)  # two passes at about real time
process.send_signal(signal.SIGINT)
process.stderr.read()
process.wait(timeout=30)
device = open(device_path, "rb").read()
frame = int(switched.rsplit("frame ", 1)[1].rstrip(")\n")) if switched else 0
into = (frame - 2 * BAR) * 4  # bytes of the section played before the edit took over
# The pass the edit fell in: the old song's slice up to there, the new one's after.
begun = device.find(old_section[:into] + new_section[into:]) if 0 < into < len(new_section) else -1
count, _ = passes(device[begun + len(new_section):], new_section)
check("--loop --watch: the edit took over inside the section at frame %d (%d bytes in): a pass of the old song's "
      "slice up to there and the new one's after it (at %d), then %d whole passes of the new one"
      % (frame, into, begun, count), begun >= 0 and count >= 1)

# Mends: a song without a tempo plays its silence (it divided by zero), and a
# length of 0 says what leaves nothing to play (it printed "--from (null)").
empty = os.path.join(work, "empty.song")
open(empty, "w").close()
result, device = play([empty, "--seconds", "1"])
check("a song without a tempo plays its silence: exit 0 (%d), %d bytes, %r"
      % (result.returncode, len(device), [l for l in result.stderr.splitlines() if "playing" in l]),
      result.returncode == 0 and len(device) >= 44100 * 4 and not any(device) and "without a tempo" in result.stderr)
for options in (["--seconds", "0"], ["--frames=0"], ["--to", "row:0"], ["--from", "bar:3", "--to", "bar:3"]):
    result, _ = play([demo] + options)
    check("play %s: exit 2 naming what leaves nothing (%r)" % (" ".join(options), result.stderr.strip()),
          result.returncode == 2 and "(null)" not in result.stderr and result.stderr.count("\n") == 1 and
          ("leaves nothing to play" in result.stderr or "not before the end (--to bar:3)" in result.stderr))
finish()
