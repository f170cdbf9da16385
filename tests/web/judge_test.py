#!/usr/bin/python3
"""How the web tests judge what the tap heard, on made-up recordings of a
made-up song: a glitch of the browser's clock (one quantum handed the frame of
the one before it, the next frame count skipped, the sound itself unbroken) is
no gap; frames the context really skipped, or a song that jumps, are.

    judge_test.py
"""
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import web_test as W  # noqa: E402
from checks import check, finish  # noqa: E402

Q = W.BLOCK_BYTES // 4  # frames in a quantum
random.seed(7)
song = bytes(random.randrange(256) for _ in range(4 * 200 * Q))


def frames(first, count):
    return song[4 * first:4 * (first + count)]


def judged(chunks):
    """Gaps over the whole recording, the song heard from its first frame."""
    return W.gaps(W.played(chunks), song, 0, 0, 200 * Q)


# As the tap records it: a chunk ends where the clock does not go on from it.
whole = [(0, frames(0, 100 * Q))]
glitch = [(0, frames(0, 40 * Q)), (39 * Q, frames(40 * Q, Q)), (41 * Q, frames(41 * Q, 59 * Q))]
skipped = [(0, frames(0, 40 * Q)), (43 * Q, frames(40 * Q, 60 * Q))]
jumped = [(0, frames(0, 40 * Q)), (40 * Q, frames(44 * Q, 56 * Q))]
repeated_sound = [(0, frames(0, 40 * Q)), (39 * Q, frames(39 * Q, Q)), (41 * Q, frames(41 * Q, 59 * Q))]

for name, chunks, expected in [
    ("a recording without a break", whole, 0),
    ("the clock's glitch, the sound unbroken", glitch, 0),
    ("frames the context skipped", skipped, 1),
    ("the song jumping ahead", jumped, 1),
    ("a quantum played twice where the clock glitched", repeated_sound, 1),
]:
    got = judged(chunks)
    check(f"{name}: {expected} gaps (got {got})", got == expected)
# Read as the clock said, the glitch was a gap: the mistake the tests made.
check("the glitch read by the clock alone is one gap", W.gaps(glitch, song, 0, 0, 200 * Q) == 1)
finish()
