#!/usr/bin/env python3
"""The score the composing scripts read from a song text (tools/compose/score.py):
which notes sound on a row, the chord of a bar, and the faults they name, on
small songs of one or two bars that show each fault and its absence; and the
scripts' scene rows against the demo's own timeline (data/timeline.cpp).

    score_test.py
"""
import os
import re
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tools", "compose"))
import score  # noqa: E402
import compose  # noqa: E402
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from checks import check, finish  # noqa: E402


# Ten channels, as the demo's song has; the instruments that matter are set
# per case, the others are a short square.
def song(instruments, tracks):
    lines = ["bpm:125"]
    for n in range(1, 11):
        lines.append("i%d:%s" % (n, instruments.get(n, "kantti,2,3,1,1000,0,0")))
    patterns = []
    for n in range(1, 11):
        cells = tracks.get(n, ["0"])
        patterns.append("p%d:%s" % (n, ",".join(cells)))
    lines += patterns + ["t%d:p%d,loop" % (n, n) for n in range(1, 11)]
    return "\n".join(lines) + "\n"


def bar(*cells):
    """One bar from {row: word}, rests elsewhere."""
    out = ["0"] * 16
    for row, word in cells:
        out[row] = word
    return out


SINE = "sini,2,5,1,6000,0,-7"      # the sub: 6008 samples
SQUARE = "kantti,2,4,1,2000,0,0"   # the bass: 2007 samples
SAW = "saha,2,4,1,40000,0,0"       # the long lead: 40007 samples

# ---- sines struck while they still sound: (case, instruments, tracks, rows cut)
CUTS = [
    ("a1 then a2 one row later on a sine", {6: SINE}, {6: bar((0, "a1"), (1, "a2"))}, [1]),
    ("the same on a square: no sine to cut", {6: SQUARE}, {6: bar((0, "a1"), (1, "a2"))}, []),
    ("a2 four rows apart: it has ended", {6: SINE}, {6: bar((0, "a2"), (4, "a2"))}, []),
    ("d2 four rows apart: it lasts 4.07 rows", {6: SINE}, {6: bar((0, "d2"), (4, "d2"))}, [4]),
]
for name, instruments, tracks, rows in CUTS:
    got = [r for r, ch, _, _ in score.sine_cuts(score.Score(song(instruments, tracks), rows=32)) if r < 16]
    check("sine cuts, %s: rows %s" % (name, got), got == rows)

# ---- held notes against the chord. The bass sets the chords: A minor, then
# F; the long lead strikes late in the first bar and still sounds on the
# second's downbeat.
BASS = bar((0, "a2"), (4, "c3"), (8, "e3"), (12, "a2")) + bar((0, "f2"), (4, "a2"), (8, "c3"), (12, "f2"))
HELD = [
    ("b4 held into F: a tritone over its root", "b4", [(16, 8, 71, "F")]),
    ("e4 held into F: a semitone under its root, on two beats", "e4", [(16, 8, 64, "F"), (20, 8, 64, "F")]),
    ("c5 held into F: a chord tone", "c5", []),
    ("d5 held into F: a tone from its notes", "d5", []),
]
for name, word, want in HELD:
    text = song({7: SQUARE, 8: SAW}, {7: BASS, 8: bar((15, word)) + bar()})
    heard = score.Score(text, rows=32)
    chords = score.bar_chords(heard, bars=2)
    got = score.held_clashes(heard, chords)
    check("chords %s" % [c[0] for c in chords], [c[0] for c in chords] == ["Am", "F"])
    check("held notes, %s: %s" % (name, got), got == want)

# ---- the bridge (bars 48-53): roots on the square bass, the sub an octave
# under it on downbeats only, the arpeggio back on a scene's first bar.
def bridge_song(sub_row, arp_bar):
    rows = 16 * 56
    bass = ["0"] * rows
    sub = ["0"] * rows
    arp = ["0"] * rows
    for b in range(48, 54):
        bass[b * 16 + 2] = bass[b * 16 + 10] = "a2"
        sub[b * 16 + sub_row] = "a1"
    arp[arp_bar * 16 + 1] = "a4"
    return song({6: SINE, 7: SQUARE}, {4: arp, 6: sub, 7: bass})


BRIDGES = [
    ("the sub on downbeats, the arpeggio back on scene 54", 0, 54, []),
    ("the sub a row late", 1, 54, ["bar 48: the sub strikes off the downbeat (rows 769)"]),
    ("the arpeggio back in bar 52", 0, 52, ["the arpeggio comes back at bar 52, no scene's first bar"]),
]
for name, sub_row, arp_bar, want in BRIDGES:
    heard = score.Score(bridge_song(sub_row, arp_bar))
    got = score.bridge_voicing(heard, score.bar_chords(heard))
    check("the bridge, %s: %s" % (name, got[:1]), got[:1] == want[:1] and (bool(got) == bool(want)))

# ---- the scene rows both scripts use are the demo's timeline's
with open(os.path.join(ROOT, "data", "timeline.cpp")) as f:
    starts = [int(m) for m in re.findall(r"^\s*\{(-?\d+),", f.read(), re.M)]
starts = [s for s in starts if s != 127]  # the end of the table, never reached
check("timeline.cpp holds the scenes' starts: %s" % starts, len(starts) == 20 and starts[0] == 0)
check("score.py's scene rows are the timeline's", score.SCENE_ROWS == [16 * s for s in starts])
check("compose.py's scenes begin on the timeline's bars",
      [first for first, _, _, _ in compose.SCENES] == starts)

# ---- and the rest of score.py's facts are the C++'s, named once there


def cpp_constant(path, name):
    with open(os.path.join(ROOT, path)) as f:
        found = re.findall(r"\b%s = (\d+)," % name, f.read())
    return int(found[0]) if len(found) == 1 else None


for fact, path, name in [("RATE", "src/synth/synth.h", "AUDIO_SAMPLE_RATE"),
                         ("BASE_PITCH", "src/synth/synth.h", "SYNTH_BASE_PITCH"),
                         ("ROW", "src/visuals/visuals.h", "SONG_ROW_FRAMES"),
                         ("END_ROW", "src/visuals/visuals.h", "DEMO_END_ROW"),
                         ("BAR_ROWS", "src/synth/position.h", "POSITION_ROWS_PER_BAR"),
                         ("BEAT_ROWS", "tools/song/song_tool.h", "ROWS_PER_BEAT")]:
    want = cpp_constant(path, name)
    check("score.py's %s is %s's %s (%s)" % (fact, path, name, want), getattr(score, fact) == want)
with open(os.path.join(ROOT, "src", "synth", "synth.h")) as f:
    waves = set(re.findall(r'WAVE\(WAVE_\w+, "(\w+)"\)', f.read()))
check("score.py's waves are synth.h's: %s" % sorted(waves), len(waves) == 4 and set(score.WAVES) == waves)

finish()
