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
import struct
import subprocess
import sys
import shutil
import tempfile

TOOL, SONGS = sys.argv[1:3]
SONG = os.path.join(SONGS, "dynamics.song")  # three channels, no clamp in its first 20 s
CHANNELS = 3
LENGTH = ["--seconds", "20"]

failures = 0


def check(what, ok):
    global failures
    print(("ok: " if ok else "FAIL: ") + what)
    failures += not ok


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
    (["--solo"], "missing channels after"),
]
for options, message in bad:
    out = os.path.join(work, "bad.wav")
    result = run("render", SONG, out, *LENGTH, *options)
    check("render %s: exit 2 saying '%s', nothing written" % (" ".join(options), message),
          result.returncode == 2 and message in result.stderr and not os.path.exists(out))
result = run("stems", SONG, os.path.join(work, "no", "such", "dir"), *LENGTH)
check("stems into a folder whose parent is missing: exit 2 with the reason",
      result.returncode == 2 and "No such file" in result.stderr)
sys.exit(1 if failures else 0)
