#!/usr/bin/env python3
"""File names and option values with control bytes and broken UTF-8, as the
tools print them: escaped in every message, and valid UTF-8 in report --json.

    names_test.py SONG_TOOL LEVELS_TOOL CAPTURE_TOOL

A name holds an escape sequence (ESC [ 3 1 m, which a terminal would carry
out), a byte that begins no UTF-8 character (0xFF) and a backslash; each
message must show it as \\x1B[31m, \\xFF and \\\\ and hold no control byte but
its line feeds.
"""
import atexit
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from checks import check, finish  # noqa: E402

SONG_TOOL, LEVELS_TOOL, CAPTURE_TOOL = sys.argv[1:4]
work = tempfile.mkdtemp()
atexit.register(shutil.rmtree, work, True)
os.chdir(work)

ODD = b"a\x1b[31m\xff\\b"  # as a name's bytes
SHOWN = b"a\\x1B[31m\\xFF\\\\b"  # as every message shows them


def odd(suffix):
    return ODD + suffix.encode()


def write(name, text):
    with open(name, "wb") as f:
        f.write(text.encode())
    return name


def clean(output):
    """No control byte but line feeds, and UTF-8 throughout."""
    try:
        output.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return not any(b < 0x20 and b != 0x0A or b == 0x7F for b in output)


GOOD = "bpm:125\ni1:sini,2,12,1,4000,0\np1:c4,0,e4,0\nt1:p1,loop\n"
BAD = "bpm:125\ni1:sini\np1:c4\nt1:p1\n"
SLOW = GOOD.replace("bpm:125", "bpm:96")  # plays at 95.00: the tempo note
HUNGRY = "bpm:125\n" + "".join("i%d:sini,1,0,16777000,100,0\n" % i for i in range(1, 29)) + "p1:c4\n" + \
    "".join("t%d:p1,loop\n" % i for i in range(1, 29))
write("good.song", GOOD)
for name, text in [("good", GOOD), ("bad", BAD), ("slow", SLOW), ("hungry", HUNGRY)]:
    with open(odd(name + ".song"), "wb") as f:
        f.write(text.encode())
os.mkdir(odd("dir"))
with open(os.path.join(odd("dir"), b"ch01.wav"), "wb"):
    pass
os.mkdir(os.path.join(odd("dir"), b"ch02.wav"))  # a folder named like a stem
play_env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=os.path.join(work, "device.raw"),
                SDL_DISKAUDIODELAY="0")

S, L, C = SONG_TOOL.encode(), LEVELS_TOOL.encode(), CAPTURE_TOOL.encode()
cases = [  # what, arguments, which stream, extra environment
    ("a missing file", [S, b"check", odd("missing.song")], "err", None),
    ("the tempo note", [S, b"check", odd("slow.song")], "err", None),
    ("the --layout header", [S, b"check", b"--layout", odd("slow.song")], "out", None),
    ("the report's header", [S, b"report", b"--seconds", b"1", odd("good.song")], "out", None),
    ("'OUT not written'", [S, b"render", odd("bad.song"), odd("out.wav")], "err", None),
    ("the memory refusal", [S, b"check", odd("hungry.song")], "err", None),
    ("render's output error", [S, b"render", b"good.song", odd("no/such/out.wav")], "err", None),
    ("stems' errors", [S, b"stems", b"good.song", odd("dir"), b"--seconds", b"1"], "err", None),
    ("a --from value", [S, b"render", b"good.song", b"o.wav", b"--from", odd("")], "err", None),
    ("an unknown option", [S, b"render", b"good.song", b"o.wav", b"--" + odd("")], "err", None),
    ("a third operand", [S, b"render", b"good.song", b"o.wav", odd("")], "err", None),
    ("play's opening line", [S, b"play", odd("good.song"), b"--seconds", b"0.1"], "err", play_env),
    ("audition's note", [S, b"audition", odd("good.song"), b"1", odd("")], "err", None),
    ("orvanta-levels' missing file", [L, odd("missing.song")], "err", None),
    ("orvanta-levels' header", [L, odd("good.song")], "out", None),
    ("orvanta-levels' bounds table", [L, b"--bounds", odd("missing.txt")], "err", None),
    ("orvanta-capture's --fps", [C, b"out", b"--fps", odd("")], "err", None),
    ("orvanta-capture's --at", [C, b"out", b"--at", odd("")], "err", None),
]
for what, arguments, stream, env in cases:
    result = subprocess.run(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=60)
    output = result.stdout if stream == "out" else result.stderr
    check("%s: the name escaped, no control byte (%r)" % (what, output[:300]),
          SHOWN in output and clean(result.stdout) and clean(result.stderr))

result = subprocess.run([SONG_TOOL.encode(), b"report", b"--json", b"--seconds", b"1", odd("good.song")],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
try:
    song = json.loads(result.stdout.decode("utf-8"))["song"]
except (UnicodeDecodeError, ValueError, KeyError) as error:
    song = repr(error)
check("report --json: strict UTF-8 and JSON, the song named as the messages name it (%r)" % song,
      result.returncode == 0 and song == (SHOWN + b"good.song").decode())
finish()
