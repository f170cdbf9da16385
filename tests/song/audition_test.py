#!/usr/bin/env python3
"""orvanta-song audition: one note of one instrument, as the same note sounds
in a song written by hand around it (the song's tempo and instruments, the
track's volume and echo before the note).

    audition_test.py TOOL
"""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, finish  # noqa: E402

TOOL = sys.argv[1]
ROW = 5292
work = tempfile.mkdtemp()
atexit.register(shutil.rmtree, work, True)


def run(*args, env=None):
    return subprocess.run([TOOL] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)


def write(name, text):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def wav_data(path):
    with open(path, "rb") as f:
        return f.read()[44:]


INSTRUMENTS = "bpm:125\ni1:sini,2,12,1,4000,0,-60\ni2:saha,2,4,1,10000,1299,0\n"
song = write("song.song", INSTRUMENTS + "p1:c4,0,0,0\np2:0,vol,40,echo1,e4\nt1:p1,loop\nt2:p2,loop\n")
# The same note by hand: channel 1 quiet, channel 2's settings then the note.
by_hand = write("by_hand.song", INSTRUMENTS + "p7:0\np8:vol,40,echo1,a4\nt1:p7\nt2:p8\n")

note = os.path.join(work, "note.wav")
result = run("audition", song, "i2", "a4", "--out", note, "--seconds=1")
expected = os.path.join(work, "expected.wav")
run("render", by_hand, expected, "--solo", "2", "--from", "row:2", "--frames", str(2 * ROW + 44100))
check("audition i2 a4 --seconds 1: exit 0 (%d), the hand-written song's note byte for byte %r"
      % (result.returncode, result.stderr), result.returncode == 0 and wav_data(note) == wav_data(expected) and
      len(wav_data(note)) == 44100 * 4)

result = run("audition", song, "1", "C4", "--out", note)
data = wav_data(note) if result.returncode == 0 else b""
check("audition 1 C4: by default the note's own length (%d frames), sounding from its start"
      % (len(data) // 4), 0 < len(data) < 60 * 44100 * 4 and any(data[:4410 * 4]))

# By default a note with echo lasts while any repeat of its echo is heard:
# the same note rendered for 60 s holds the default's samples, then silence.
result = run("audition", song, "i2", "a4", "--out", note)
default = wav_data(note) if result.returncode == 0 else b""
longest = os.path.join(work, "longest.wav")
run("audition", song, "i2", "a4", "--out", longest, "--seconds", "60")
whole = wav_data(longest)
check("audition i2 a4 with echo: by default %.2f s, every repeat heard, silence after it"
      % (len(default) / 4 / 44100), 0 < len(default) < len(whole) and whole.startswith(default) and
      not any(whole[len(default):]) and any(default[-4 * 1000:]))

# Through the device (SDL's disk driver): the bytes the WAV holds, big-endian.
device = os.path.join(work, "device.raw")
env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=device, SDL_DISKAUDIODELAY="0")
result = run("audition", song, "i2", "a4", "--seconds", "1", env=env)
played = open(device, "rb").read() if os.path.exists(device) else b""
wav = wav_data(expected)
swapped = bytearray(len(wav))
swapped[0::2], swapped[1::2] = wav[1::2], wav[0::2]
check("audition played: exit 0, the device got the note's bytes (%s)" % result.stderr.splitlines()[:1],
      result.returncode == 0 and bytes(swapped) in played)

mistakes = [  # arguments, exit status, message
    (["i29", "a4"], 2, "INSTRUMENT is a number from 1 to 28"),
    (["0", "a4"], 2, "INSTRUMENT is a number from 1 to 28"),
    (["2", "h4"], 2, "NOTE is a note from c1 to b6"),
    (["2", "echo1"], 2, "NOTE is a note from c1 to b6"),
    (["2"], 2, "audition takes FILE, INSTRUMENT and NOTE"),
    (["2", "a4", "b4"], 2, "a fourth: 'b4'"),
    (["5", "a4"], 2, "has no instrument i5"),
    (["2", "a4", "--to", "1"], 2, "unknown option '--to'"),
]
for arguments, status, message in mistakes:
    out = os.path.join(work, "mistake.wav")
    result = run("audition", song, *arguments, "--out", out)
    check("audition %s: exit %d, one line saying %r (%r)" % (" ".join(arguments), status, message, result.stderr),
          result.returncode == status and message in result.stderr and result.stderr.count("\n") == 1 and
          not os.path.exists(out))
broken = write("broken.song", "bpm:125\ni1:sini,2\np1:c4\nt1:p1\n")
result = run("audition", broken, "1", "a4", "--out", os.path.join(work, "broken.wav"))
check("a song with errors is refused: exit 1", result.returncode == 1 and "no audition" in result.stderr)
finish()
