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

TOOL, SONGS = sys.argv[1:3]
BUFFER_BYTES = 4096  # a device buffer: 1024 frames of 4 bytes
ROW, BAR = 5292, 16 * 5292
failures = 0
work = tempfile.mkdtemp()
atexit.register(shutil.rmtree, work, True)


def check(what, ok):
    global failures
    print(("ok: " if ok else "FAIL: ") + what)
    failures += not ok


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
status, shown, restored, _ = run_in_terminal([demo], 23, 1.0, b"\x03")
check("Ctrl-C in a terminal ends play with 130 (%d), the terminal restored (%s)" % (status, restored),
      status == 128 + signal.SIGINT and restored)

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
sys.exit(1 if failures else 0)
