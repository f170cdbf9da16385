#!/usr/bin/env python3
"""Writes data/orvanta.song, the demo's soundtrack.

    python3 tools/compose/compose.py [--out data/orvanta.song] [--report]

The song is in A minor at 125 bpm; one row is a sixteenth note, 16 rows make
a bar (1.92 s) and every scene of the visuals begins on a bar line. The
harmony moves in two-bar units, X = Am | F and Y = C | G.

Why patterns are written "rotated": every track opens with a one-row pattern
(the echo switch, or an empty row), so each later pattern starts one row after
a bar line and its last cell falls on the next bar's downbeat. A phrase is
therefore written here as it sounds, from its own downbeat (`music`), and
stored as music[1:] + [next], where `next` is what the following phrase's
downbeat should play. check_tracks() verifies that each phrase really gets the
downbeat it was written for, and that every tonal note fits its bar's chord.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "common"))
import script_io  # noqa: E402

ROWS_PER_BAR = 16
SONG_BARS = 74                 # the demo ends at song row 1184; longer tracks go on unheard
TARGET_BYTES = 3272            # text bytes, without the terminating NUL

INSTRUMENTS = [                # the fixed instrument table, channel by channel
    "i1:sini,2,12,1,4000,0,-60",       # kick: sine diving from the note's pitch
    "i2:kohina,2,6,1,5600,0,0",        # hi-hat: short noise
    "i3:saha,2,4,1,10000,1299,0",      # metallic lead: ring-modulated saw
    "i4:kantti,2,3,1,2000,0,4",        # arpeggio blips: square, rising a little
    "i5:kohina,2,4,1,20000,0,-20",     # snare / crash: long noise, darkening
    "i6:sini,2,5,1,6000,0,-7",         # sub bass and toms: sine, slight fall
    "i7:kantti,2,4,1,2000,0,0",        # bass: square pluck
    "i8:saha,2,4,1,40000,0,0",         # long lead: saw, 0.9 s release
    "i9:sini,2,10,1,6000,100,0",       # bells: sine squared, sounds an octave up
    "i10:kantti,2,3,1,1000,1538,0",    # metallic percussion: ring-modulated square
]

# Chord of every bar, from the two-bar units. Y follows Y at bars 32 (C G
# again before the climax) and 48 (into the bridge); X follows X at 40 (the
# break on F falls back to Am for the theme's return) and at 72 (the end).
UNITS = ("X Y X Y X Y X Y X Y X Y X Y X Y "   # bars 0-31: intro, build, theme, approach
         "Y X Y X "                           # 32-39: rings alone, climax, break
         "X Y X Y "                           # 40-47: the theme again
         "Y X Y "                             # 48-53: bridge
         "X Y X Y X Y X Y "                   # 54-69: the spinning section, the last theme
         "X X "                               # 70-73: outro
         "X Y X Y X Y X Y").split()           # beyond the end, for the longest tracks
CHORD_OF_UNIT = {"X": ("Am", "F"), "Y": ("C", "G")}
CHORDS = [c for u in UNITS for c in CHORD_OF_UNIT[u]]
CHORD_TONES = {"Am": "A C E", "F": "F A C", "C": "C E G", "G": "G B D"}
SCALE = set("A B C D E F G".split())

PATTERNS = {}                  # name -> (cells, expected downbeat)


def phrase(name, music, nxt):
    """A phrase as it sounds from its downbeat; stored rotated by one row."""
    cells = music.split()
    assert len(cells) in (16, 32, 64), (name, len(cells))
    PATTERNS[name] = (cells[1:] + [nxt], cells[0])


def bars(*bar_strings):
    return " ".join(bar_strings)


R = ". " * ROWS_PER_BAR        # a bar of rests

# ---- one-bar patterns ----
phrase("rest", R, ".")
phrase("hit_low", R, "a1")            # lands one low A on the next downbeat
phrase("hit_high", R, "e5")           # one high E: a crash, or a theme's first note
phrase("kick_bar", "a2 . . . a2 . . . a2 . . . a2 . . .", "a2")
phrase("tom_fill", ". . . . . . . . e3 . d3 . c3 . a2 g2", ".")
phrase("snare_roll", ". . . . a6 . . . a6 . a6 a6 b6 b6 b6 b6", "e5")

# ---- two-bar patterns ----
phrase("kick", bars("a2 . . . a2 . . . a2 . . . a2 . . .",
                    "a2 . . . a2 . . . a2 . . . a2 . . ."), "a2")
phrase("hats", bars(". g6 . c6 . g6 . c6 . g6 . c6 . g6 . c6",
                    ". g6 . c6 . g6 . c6 . g6 . c6 . g6 . a5"), ".")
phrase("snare", bars(". . . . a6 . . . . . . . a6 . . .",
                     ". . . . a6 . . . . . . . a6 . . a6"), ".")
phrase("bass_x", bars(". . a2 . . . a2 a3 . . a2 . . . a2 a3",
                      ". . f2 . . . f2 f3 . . f2 . . . f2 f3"), ".")
phrase("bass_y", bars(". . c3 . . . c3 c4 . . c3 . . . c3 c4",
                      ". . g2 . . . g2 g3 . . g2 . . . g2 g3"), ".")
phrase("arp_x", bars("e5 a4 c5 e5 a5 e5 c5 a4 c5 e5 a5 c6 a5 e5 c5 a4",
                     "f5 a4 c5 f5 a5 f5 c5 a4 c5 f5 a5 c6 a5 f5 c5 a4"), "e5")
phrase("arp_y", bars("e5 g4 c5 e5 g5 e5 c5 g4 c5 e5 g5 c6 g5 e5 c5 g4",
                     "d5 g4 b4 d5 g5 d5 b4 g4 b4 d5 g5 b5 g5 d5 b4 g4"), "e5")
phrase("bell_x", bars(". . a3 . . . c4 . . . e4 . . . c4 .",
                      ". . f3 . . . a3 . . . c4 . . . a3 ."), ".")
phrase("bell_y", bars(". . g3 . . . c4 . . . e4 . . . c4 .",
                      ". . g3 . . . b3 . . . d4 . . . b3 ."), ".")

# ---- four-bar patterns: the theme, its answer, a counter riff ----
phrase("theme_a", bars("e5 . . a4 . . c5 . e5 . . d5 c5 . a4 .",
                       "f4 . . a4 . . c5 . . . a4 . c5 . d5 .",
                       "e5 . . g4 . . c5 . . . e5 . g5 . e5 .",
                       "d5 . . . b4 . . . g4 . . . b4 . d5 ."), "e5")
phrase("theme_b", bars("e5 . . a5 . . g5 . e5 . . . c5 . d5 .",
                       "f5 . . e5 . . c5 . . . a4 . . . c5 .",
                       "g5 . . e5 . . c5 . . . g4 . c5 . e5 .",
                       "d5 . . . . . b4 . d5 . . . g5 . . ."), "e5")
phrase("counter", bars(". . e4 . a4 . . c5 . . b4 . a4 . e4 .",
                       ". . f4 . a4 . . c5 . . a4 . f4 . c5 .",
                       ". . g4 . c5 . . e5 . . d5 . c5 . g4 .",
                       ". . g4 . b4 . . d5 . . b4 . g4 . d5 ."), ".")

OPENERS = {"echo": "echo1", "dry": "0"}

# Tracks: channel -> (opener, rows before the loop, [(pattern, times), ...]).
# Rows before the loop = 1 (opener) + 16 x bars. The tracks that loop before
# the song ends (1041, 1105, 1121 rows) come back one row late, so they are
# silent at their start and simply drop out: the song thins into its outro.
TRACKS = {
    # kick: enters at the build, drops out at the cuts, the breakdown, the break
    # and the bridge's first bars; its last hit is the downbeat of bar 70.
    1: ("dry", 1121, [("rest", 7), ("hit_low", 1), ("kick", 7), ("rest", 1), ("hit_low", 1),
                      ("kick", 4), ("rest", 1), ("hit_low", 1), ("kick", 2), ("kick_bar", 1),
                      ("hit_low", 1), ("kick", 4), ("rest", 5), ("hit_low", 1), ("kick", 8)]),
    2: ("dry", 1105, [("rest", 8), ("hats", 7), ("snare_roll", 1), ("rest", 1), ("hats", 4),
                      ("rest", 2), ("hats", 2), ("snare_roll", 1), ("rest", 1), ("hats", 4),
                      ("rest", 4), ("hats", 1), ("hats", 7), ("rest", 1)]),
    3: ("echo", 1185, [("rest", 3), ("hit_high", 1), ("theme_a", 1), ("counter", 6),
                       ("rest", 1), ("hit_high", 1), ("theme_a", 1), ("rest", 1), ("hit_high", 1),
                       ("theme_a", 1), ("counter", 1), ("rest", 2), ("counter", 5), ("rest", 4)]),
    4: ("echo", 1105, [("rest", 7), ("hit_high", 1), ("arp_x", 1), ("arp_y", 1), ("arp_x", 1), ("arp_y", 1),
                       ("arp_x", 1), ("arp_y", 1), ("arp_x", 1), ("arp_y", 1), ("arp_x", 1), ("arp_y", 1),
                       ("arp_x", 1), ("arp_y", 1), ("arp_y", 1), ("arp_x", 1), ("arp_y", 1), ("arp_x", 1),
                       ("arp_x", 1), ("arp_y", 1), ("arp_x", 1), ("arp_y", 1),
                       ("arp_y", 1), ("arp_x", 1), ("arp_y", 1),
                       ("arp_x", 1), ("arp_y", 1), ("arp_x", 1), ("arp_y", 1), ("arp_x", 1), ("arp_y", 1),
                       ("arp_x", 1), ("rest", 1)]),
    5: ("echo", 1041, [("rest", 15), ("hit_high", 1), ("snare", 3), ("rest", 1), ("snare_roll", 1),
                       ("snare", 3), ("rest", 1), ("snare_roll", 1), ("rest", 1), ("snare_roll", 1),
                       ("snare", 2), ("rest", 1), ("hit_high", 1), ("snare", 4), ("snare", 2),
                       ("rest", 1), ("snare_roll", 1), ("snare", 3), ("rest", 1),
                       ("snare_roll", 1), ("snare", 1), ("snare_roll", 1)]),
    6: ("dry", 1185, [("rest", 4), ("bass_x", 1), ("bass_y", 1), ("bass_x", 1), ("bass_y", 1),
                      ("bass_x", 1), ("bass_y", 1), ("bass_x", 1), ("bass_y", 1), ("bass_x", 1),
                      ("rest", 1), ("tom_fill", 1),
                      ("bass_x", 1), ("bass_y", 1), ("bass_x", 1), ("bass_y", 1), ("bass_y", 1),
                      ("bass_x", 1), ("bass_y", 1), ("rest", 1), ("tom_fill", 1),
                      ("bass_x", 1), ("bass_y", 1), ("bass_x", 1), ("bass_y", 1),
                      ("bass_y", 1), ("bass_x", 1), ("bass_y", 1),
                      ("bass_x", 1), ("bass_y", 1), ("bass_x", 1), ("bass_y", 1),
                      ("bass_x", 1), ("bass_y", 1), ("bass_x", 1), ("bass_y", 1),
                      ("bass_x", 1), ("bass_x", 1)]),
    7: ("dry", 1105, [("rest", 8), ("bass_x", 1), ("bass_y", 1), ("bass_x", 1), ("bass_y", 1),
                      ("bass_x", 1), ("bass_y", 1), ("bass_x", 1), ("bass_y", 1),
                      ("bass_x", 1), ("bass_y", 1), ("bass_x", 1), ("bass_y", 1), ("rest", 2),
                      ("bass_x", 1), ("bass_y", 1), ("bass_x", 1),
                      ("bass_x", 1), ("bass_y", 1), ("bass_x", 1), ("bass_y", 1),
                      ("bass_y", 1), ("bass_x", 1), ("bass_y", 1),
                      ("bass_x", 1), ("bass_y", 1), ("bass_x", 1), ("bass_y", 1), ("bass_x", 1), ("bass_y", 1),
                      ("bass_x", 1), ("rest", 1)]),
    8: ("echo", 1441, [("rest", 8), ("bell_x", 1), ("bell_y", 1), ("bell_x", 1), ("rest", 1), ("hit_high", 1),
                       ("theme_a", 1), ("theme_b", 1), ("theme_a", 1), ("theme_b", 1),
                       ("rest", 1), ("hit_high", 1), ("theme_a", 1), ("rest", 2),
                       ("bell_x", 1), ("rest", 1), ("hit_high", 1), ("theme_b", 1),
                       ("rest", 2), ("bell_x", 1), ("rest", 1), ("hit_high", 1),
                       ("theme_a", 1), ("theme_b", 1), ("theme_a", 1), ("theme_b", 1),
                       ("rest", 1), ("hit_low", 1), ("rest", 1), ("hit_high", 1), ("theme_a", 4)]),
    9: ("echo", 1249, [("bell_x", 1), ("bell_y", 1), ("bell_x", 1), ("bell_y", 1),
                       ("bell_x", 1), ("bell_y", 1), ("bell_x", 1), ("bell_y", 1),
                       ("rest", 16), ("bell_y", 1), ("bell_x", 1), ("bell_y", 1),
                       ("bell_x", 1), ("bell_x", 1), ("bell_y", 1), ("bell_x", 1), ("bell_y", 1),
                       ("bell_y", 1), ("bell_x", 1), ("bell_y", 1),
                       ("bell_x", 1), ("bell_y", 1), ("bell_x", 1), ("bell_y", 1),
                       ("bell_x", 1), ("bell_y", 1), ("bell_x", 1), ("bell_y", 1),
                       ("bell_x", 1), ("bell_x", 1), ("bell_x", 1), ("bell_y", 1)]),
    10: ("echo", 1105, [("rest", 16), ("bass_x", 1), ("bass_y", 1), ("bass_x", 1), ("rest", 1), ("snare_roll", 1),
                        ("bass_x", 1), ("bass_y", 1), ("bass_x", 1), ("bass_y", 1), ("rest", 2),
                        ("bass_x", 1), ("bass_y", 1), ("rest", 2),
                        ("bass_x", 1), ("bass_y", 1), ("bass_x", 1), ("bass_y", 1),
                        ("rest", 6),
                        ("bass_x", 1), ("bass_y", 1), ("bass_x", 1), ("bass_y", 1), ("bass_x", 1), ("bass_y", 1),
                        ("bass_x", 1), ("rest", 1)]),
}
TONAL = {3, 4, 7, 8, 9}        # channels whose notes must fit the chords
ROOTED = {6, 10}               # tonal except in their fills


def expand(items):
    return [name for name, times in items for _ in range(times)]


def timeline(ch):
    """Absolute row -> cell word of one track, over its rows before the loop."""
    opener, rows, items = TRACKS[ch]
    cells = [OPENERS[opener]]
    for name in expand(items):
        cells += PATTERNS[name][0]
    return cells


def pitch_class(word):
    return word[0].upper() + ("#" if word[0].isupper() else "")


def check_tracks(report):
    problems = []
    for ch, (opener, rows, items) in TRACKS.items():
        cells = timeline(ch)
        if len(cells) != rows:
            problems.append("t%d: %d rows before the loop, want %d" % (ch, len(cells), rows))
        n = 1 + len(expand(items))
        if not 23 <= n <= 54:
            problems.append("t%d: %d entries" % (ch, n))
        # each phrase gets the downbeat it was written for
        row = 1
        for name in expand(items):
            want = PATTERNS[name][1]
            got = cells[row - 1] if row > 1 else "."
            if got == "0":
                got = "."
            if want != got and want != "." and pitch_class(want) != pitch_class(got):
                problems.append("t%d bar %d: %s wants downbeat %s, gets %s" % (ch, (row - 1) // ROWS_PER_BAR, name, want, got))
            row += len(PATTERNS[name][0])
        # tonal notes fit their bar's chord (the scale's other notes pass)
        for r, w in enumerate(cells):
            if w in ("0", ".", "echo1") or r >= len(CHORDS) * ROWS_PER_BAR:
                continue
            chord = CHORDS[r // ROWS_PER_BAR]
            pc = pitch_class(w)
            if ch in TONAL or ch in ROOTED:
                if pc not in CHORD_TONES[chord].split():
                    if ch in ROOTED:
                        continue
                    beat = r % ROWS_PER_BAR
                    strong = beat % 4 == 0
                    if strong or pc not in SCALE:
                        problems.append("t%d row %d (bar %d, %s): %s on a strong beat" % (ch, r, r // ROWS_PER_BAR, chord, w))
    if report:
        print("bar  chord " + " ".join("t%-2d" % c for c in sorted(TRACKS)))
        names = {}
        for ch in TRACKS:
            row = 1
            for name in expand(TRACKS[ch][2]):
                names.setdefault(ch, {})[(row - 1) // ROWS_PER_BAR] = name
                row += len(PATTERNS[name][0])
        for b in range(len(CHORDS)):
            if b == SONG_BARS:
                print("---- the demo ends here; the longer tracks go on ----")
            print("%3d  %-5s " % (b, CHORDS[b] if b < len(CHORDS) else "") +
                  " ".join("%-3s" % names.get(ch, {}).get(b, "")[:3] for ch in sorted(TRACKS)))
    return problems


def song_text(numbering):
    """The song text, with the patterns numbered in the given order."""
    number = {name: i for i, name in enumerate(numbering, 1)}
    lines = ["bpm:125"] + INSTRUMENTS
    for name in numbering:
        cells = [SINGLES[name]] if name in SINGLES else PATTERNS[name][0]
        lines.append("p%d:%s" % (number[name], ",".join("0" if c == "." else c for c in cells)))
    for ch in sorted(TRACKS):
        opener, rows, items = TRACKS[ch]
        entries = [OPENER_PATTERN[opener]] + expand(items)
        lines.append("t%d:%s,loop" % (ch, ",".join("p%d" % number[e] for e in entries)))
    return "\n".join(lines) + "\n"


# The one-row patterns: the two openers, and four spares that no track names.
SINGLES = {"echo_on": "echo1", "empty_row": "0", "spare1": "0", "spare2": "0", "spare3": "0", "spare4": "0"}
OPENER_PATTERN = {"echo": "echo_on", "dry": "empty_row"}
READING_ORDER = ["echo_on", "empty_row",
                 "rest", "hit_low", "hit_high", "kick_bar", "tom_fill", "snare_roll",
                 "kick", "hats", "snare", "bass_x", "bass_y", "arp_x", "arp_y", "bell_x", "bell_y",
                 "theme_a", "theme_b", "counter",
                 "spare1", "spare2", "spare3", "spare4"]


def choose_numbering():
    """The song's length is fixed; what is free is which nine patterns get a
    one-digit number (every track entry naming p10..p24 costs a byte more).
    Picks those nine by their use, keeping the reading order otherwise."""
    uses = {name: 0 for name in READING_ORDER}
    for opener, rows, items in TRACKS.values():
        for e in [OPENER_PATTERN[opener]] + expand(items):
            uses[e] += 1
    longest = song_text(READING_ORDER)   # costs relative to "nobody gets one digit"
    all_two = len(longest) + sum(uses[n] for n in READING_ORDER[:9])
    want = all_two - TARGET_BYTES          # uses the one-digit nine must cover
    # subset sums: reach[k][total] = a k-subset (as a tuple of indices) with that many uses
    reach = [dict() for _ in range(10)]
    reach[0][0] = ()
    for i, name in enumerate(READING_ORDER):
        for k in range(8, -1, -1):
            for total, chosen in list(reach[k].items()):
                reach[k + 1].setdefault(total + uses[name], chosen + (i,))
    if want not in reach[9]:
        return None, sorted(reach[9], key=lambda t: abs(t - want))[:3], want
    chosen = set(reach[9][want])
    first = [n for i, n in enumerate(READING_ORDER) if i in chosen]
    return first + [n for i, n in enumerate(READING_ORDER) if i not in chosen], None, want


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "orvanta.song"))
    ap.add_argument("--report", action="store_true", help="print the arrangement, bar by bar")
    args = ap.parse_args()
    problems = check_tracks(args.report)
    numbering, nearest, want = choose_numbering()
    if numbering is None:
        problems.append("no numbering gives %d bytes: the one-digit patterns would need %d uses, nearest %s"
                        % (TARGET_BYTES, want, nearest))
        numbering = READING_ORDER
    text = song_text(numbering)
    for p in problems:
        print("compose: " + p, file=sys.stderr)
    print("bytes %d (want %d), lines %d" % (len(text), TARGET_BYTES, text.count("\n")), file=sys.stderr)
    if args.report:
        print("numbering: " + " ".join("p%d=%s" % (i, n) for i, n in enumerate(numbering, 1)))
    script_io.write_file(args.out, text)
    return 1 if problems or len(text) != TARGET_BYTES else 0


if __name__ == "__main__":
    script_io.run(main, "compose")
