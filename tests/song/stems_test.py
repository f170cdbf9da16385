#!/usr/bin/env python3
"""orvanta-song stems and render --solo/--mute: channels left out change
nothing in the others.

    stems_test.py TOOL SONGS_DIR

Soloing every channel is the full render byte for byte; a stem is the render
of its channel soloed; the stems of a song whose mix never clamps add up to
the mix within one unit per channel, plus one for the mix's own rounding.
"""
import atexit
import json
import math
import os
import resource
import signal
import struct
import subprocess
import sys
import shutil
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, finish  # noqa: E402

TOOL, SONGS = sys.argv[1:3]
SONG = os.path.join(SONGS, "dynamics.song")  # three channels, no clamp in its first 20 s
CHANNELS = 3
LENGTH = ["--seconds", "20"]


def run(*args):
    return subprocess.run([TOOL] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def samples(path):
    with open(path, "rb") as f:
        data = f.read()[44:]
    return struct.unpack("<%dh" % (len(data) // 2), data)


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


work = tempfile.mkdtemp()
atexit.register(shutil.rmtree, work, True)
full = os.path.join(work, "full.wav")
check("render of the whole song", run("render", SONG, full, *LENGTH).returncode == 0)

every = ",".join(str(j) for j in range(1, CHANNELS + 1))
cases = [  # what, options
    ("--solo of every channel in one list", ["--solo", every]),
    ("--solo of every channel one by one", sum((["--solo", str(j)] for j in range(1, CHANNELS + 1)), [])),
]
for what, options in cases:
    out = os.path.join(work, "solo.wav")
    result = run("render", SONG, out, *LENGTH, *options)
    check(what + ": the full render byte for byte", result.returncode == 0 and same_bytes(out, full))

stems = os.path.join(work, "stems")
result = run("stems", SONG, stems, *LENGTH)
names = sorted(os.listdir(stems)) if os.path.isdir(stems) else []
check("stems writes ch01.wav to ch03.wav and mix.wav (%s)" % names,
      result.returncode == 0 and names == ["ch01.wav", "ch02.wav", "ch03.wav", "mix.wav"])
if names:
    check("mix.wav is the full render", same_bytes(os.path.join(stems, "mix.wav"), full))
    solo2 = os.path.join(work, "solo2.wav")
    run("render", SONG, solo2, *LENGTH, "--solo", "2")
    check("ch02.wav is the render of channel 2 soloed", same_bytes(os.path.join(stems, "ch02.wav"), solo2))
    mix = samples(full)
    parts = [samples(os.path.join(stems, "ch%02d.wav" % j)) for j in range(1, CHANNELS + 1)]
    check("the mix never clamps", max(abs(s) for s in mix) < 32766)
    worst = max(abs(sum(p[i] for p in parts) - mix[i]) for i in range(len(mix)))
    print("the stems add up to the mix within %d units (bound %d)" % (worst, CHANNELS + 1))
    check("the stems add up to the mix within one unit per channel and one more", worst <= CHANNELS + 1)
    report = json.loads(run("report", SONG, "--json", *LENGTH).stdout)
    peaks = [round(20 * math.log10(max(abs(v) for v in p) / 32768), 4) for p in parts]
    check("the report's channels have their stems' peaks (%s)" % peaks,
          [round(c["peak_dbfs"], 4) for c in report["channels"]] == peaks)
    silent_muted = os.path.join(work, "muted.wav")
    run("render", SONG, silent_muted, *LENGTH, "--mute", every)
    check("--mute of every channel is silence", not any(samples(silent_muted)))

# Channels the song does not play, and lists that are not lists.
bad = [
    (["--solo", "4"], "plays channels 1 to 3, not 4"),
    (["--mute", "0"], "--mute needs channel numbers"),
    (["--solo", "1,,2"], "--solo needs channel numbers"),
    (["--solo", "x"], "--solo needs channel numbers"),
    (["--solo"], "no value after --solo"),
]
for options, message in bad:
    out = os.path.join(work, "bad.wav")
    result = run("render", SONG, out, *LENGTH, *options)
    check("render %s: exit 2 saying '%s', nothing written" % (" ".join(options), message),
          result.returncode == 2 and message in result.stderr and not os.path.exists(out))
result = run("stems", SONG, os.path.join(work, "no", "such", "dir"), *LENGTH)
check("stems into a folder whose parent is missing: exit 2 with the reason",
      result.returncode == 2 and "No such file" in result.stderr)

# Sections: render and stems --from/--to are the whole render's slice, the
# positions in any form, the options as --opt value or --opt=value.
ROW = 5292
whole = open(full, "rb").read()[44:]
sections = [  # options, first frame, end frame
    (["--from", "bar:2", "--to", "bar:4"], 2 * 16 * ROW, 4 * 16 * ROW),
    (["--from=row:37", "--to=7.5"], 37 * ROW, 330750),
    (["--from", "3.25", "--seconds=9"], 143325, 9 * 44100),
    (["--from=bar:1", "--frames", "200000"], 16 * ROW, 200000),
    (["--to", "row:3"], 0, 3 * ROW),
]
for options, first, end in sections:
    out = os.path.join(work, "section.wav")
    result = run("render", SONG, out, *options)
    data = open(out, "rb").read() if os.path.exists(out) else b""
    check("render %s: frames %d to %d of the whole render, with its header (%d bytes)"
          % (" ".join(options), first, end, len(data)),
          result.returncode == 0 and data[44:] == whole[first * 4:end * 4] and
          struct.unpack("<I", data[40:44])[0] == (end - first) * 4)
mistakes = [
    (["--from", "bar:3", "--to", "bar:2"], "not before the end (--to bar:2)"),
    (["--to", "bar:2", "--seconds", "3"], "give one end: --to, --frames or --seconds"),
    (["--from", "1", "--from", "2"], "give --from once"),
    (["--to", "1e3"], "--to needs seconds (75.5), a row (row:544) or a bar (bar:34), not '1e3'"),
    (["--to=bar:99999999"], "past the longest render"),
    (["--fast=1"], "unknown option '--fast'"),
    # A section without a frame, as play refuses it.
    (["--from", "row:10", "--to", "row:10"], "not before the end (--to row:10)"),
    (["--from", "10", "--to", "10"], "not before the end (--to 10)"),
    (["--seconds", "0"], "--seconds 0 leaves nothing to play"),
    (["--frames=0"], "--frames 0 leaves nothing to play"),
    (["--from", "99999999999999999999"], "--from 99999999999999999999 is too large"),
    (["--to", "bar:2147483648"], "--to bar:2147483648 is too large"),
]
for options, message in mistakes:
    out = os.path.join(work, "mistake.wav")
    result = run("render", SONG, out, *options)
    check("render %s: exit 2, one line saying %r, nothing written (%r)" % (" ".join(options), message, result.stderr),
          result.returncode == 2 and message in result.stderr and result.stderr.count("\n") == 1 and
          result.stderr.endswith("(see 'orvanta-song render --help')\n") and not os.path.exists(out))

part = os.path.join(work, "part")
result = run("stems", SONG, part, "--from", "bar:2", "--to=bar:4")
ok = result.returncode == 0
for j in range(CHANNELS + 1):
    name = "mix.wav" if j == 0 else "ch%02d.wav" % j
    solo = os.path.join(work, "solo_section.wav")
    run("render", SONG, solo, "--from", "bar:2", "--to", "bar:4", *(["--solo", str(j)] if j else []))
    ok = ok and same_bytes(os.path.join(part, name), solo)
check("stems --from bar:2 --to bar:4: each file is render --from/--to of its channel, the mix of all", ok)

# The set is written whole or not at all.


def set_of(folder):
    return {n: open(os.path.join(folder, n), "rb").read() for n in sorted(os.listdir(folder))}


before = set_of(part)
long_song = os.path.join(work, "long.song")
with open(SONG) as f:
    text = f.read()
with open(long_song, "w") as f:
    f.write(text.replace("c", "d"))  # other notes, the same channels
process = subprocess.Popen([TOOL, "stems", long_song, part, "--seconds", "2000"], stderr=subprocess.PIPE, text=True)
deadline, staged = time.time() + 60, []
while time.time() < deadline and process.poll() is None:
    staging = [d for d in os.listdir(part) if d.startswith(".")]
    staged = os.listdir(os.path.join(part, staging[0])) if staging else []
    if "mix.wav" in staged and len(staged) >= 2:  # the mix done, channel 1 under way
        break
    time.sleep(0.02)
process.send_signal(signal.SIGTERM)
process.communicate(timeout=30)
check("stems interrupted after its first file (%s): exit 143 (%d), the earlier set whole and alone"
      % (staged, process.returncode),
      "mix.wav" in staged and process.returncode == 128 + signal.SIGTERM and set_of(part) == before)


def limit_files():  # a disk that takes no file past 100 KB
    resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


result = subprocess.run([TOOL, "stems", long_song, part, "--seconds", "5"], stderr=subprocess.PIPE, text=True,
                        preexec_fn=limit_files)
check("stems on a full disk: exit 2 with the reason (%r), the earlier set whole and alone" % result.stderr.strip(),
      result.returncode == 2 and "File too large" in result.stderr and set_of(part) == before)

result = run("stems", SONG, part, "--seconds", "0")
check("stems of an empty section: exit 2 (%r), the earlier set whole and alone" % result.stderr,
      result.returncode == 2 and "leaves nothing to play" in result.stderr and set_of(part) == before)

# What stands in the way of moving the set in: a folder named like a stem is
# refused before anything is rendered; an earlier stem that cannot be moved
# (immutable) leaves the earlier set as it was, every file of it.
os.mkdir(os.path.join(part, "ch05.wav"))
result = run("stems", long_song, part, "--seconds", "1")
os.rmdir(os.path.join(part, "ch05.wav"))
check("stems with a folder named ch05.wav: exit 2 naming it (%r), the earlier set whole and alone" % result.stderr,
      result.returncode == 2 and "ch05.wav: Is a directory" in result.stderr and set_of(part) == before)
immutable = os.path.join(part, "ch02.wav")
if subprocess.run(["chattr", "+i", immutable], stderr=subprocess.DEVNULL).returncode == 0:
    result = run("stems", long_song, part, "--seconds", "1")
    subprocess.run(["chattr", "-i", immutable])
    check("stems over an immutable ch02.wav: exit 2 (%r), the earlier set whole and alone, no staging left"
          % result.stderr, result.returncode == 2 and set_of(part) == before)
else:
    print("skipped: chattr +i is not possible here")

# Killed outright (SIGKILL) while rendering, a run leaves its staging folder;
# the next run clears it away. A run that made DIR and fails removes it.
process = subprocess.Popen([TOOL, "stems", long_song, part, "--seconds", "2000"], stderr=subprocess.DEVNULL)
deadline, staging = time.time() + 60, []
while time.time() < deadline and not staging:
    staging = [d for d in os.listdir(part) if d.startswith(".stems.")]
    time.sleep(0.02)
time.sleep(0.3)
process.kill()
process.wait()
result = run("stems", long_song, part, "--seconds", "1")
left = [d for d in os.listdir(part) if d.startswith(".")]
check("a killed run's %s is cleared by the next run (%s left), which writes its set (%d)"
      % (staging, left, result.returncode), staging and not left and result.returncode == 0)
before = set_of(part)

# A run killed while it moved its set in (its staging folder marked
# complete, two stems still in it, the earlier ones aside): the next run
# moves the rest in, so that the set is whole, even when that run fails.
dead = os.path.join(part, ".stems.dead00")
os.mkdir(dead)
open(os.path.join(dead, "complete"), "w").close()
for name, data in [("mix.wav", b"new mix"), ("ch02.wav", b"new 2")]:
    with open(os.path.join(dead, name), "wb") as f:
        f.write(data)
os.rename(os.path.join(part, "ch01.wav"), os.path.join(dead, "old-ch01.wav"))
with open(os.path.join(part, "ch01.wav"), "wb") as f:
    f.write(b"new 1")  # moved in before the kill
result = subprocess.run([TOOL, "stems", long_song, part, "--seconds", "5"], stderr=subprocess.PIPE, text=True,
                        preexec_fn=limit_files)
finished = set_of(part)
check("a half-moved set of a dead run is moved in whole by the next (failing) run: %s"
      % {n: finished[n][:8] for n in finished},
      result.returncode == 2 and not os.path.exists(dead) and
      [finished.get(n) for n in ["mix.wav", "ch01.wav", "ch02.wav"]] == [b"new mix", b"new 1", b"new 2"])

made = os.path.join(work, "made")
process = subprocess.Popen([TOOL, "stems", long_song, made, "--seconds", "2000"], stderr=subprocess.DEVNULL)
deadline = time.time() + 60
while time.time() < deadline and not (os.path.isdir(made) and os.listdir(made)):
    time.sleep(0.02)
process.send_signal(signal.SIGTERM)
process.wait()
check("stems interrupted in a DIR it made: exit 143 (%d), DIR removed" % process.returncode,
      process.returncode == 128 + signal.SIGTERM and not os.path.exists(made))

one_channel = os.path.join(work, "one.song")
with open(one_channel, "w") as f:
    f.write("bpm:125\ni1:sini,2,12,1,4000,0,0\np1:c4,0,e4,0\nt1:p1,loop\n")
result = run("stems", one_channel, part, "--seconds", "1")
check("stems of a song with fewer channels: the set is its own, the stems of the others removed (%s)"
      % sorted(os.listdir(part)), result.returncode == 0 and sorted(os.listdir(part)) == ["ch01.wav", "mix.wav"])
finish()
